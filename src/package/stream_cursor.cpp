// The stream cursor: inflate called on the caller's buffer, input fetched a
// chunk at a time from the cursor's own place in the package.
#include "package/stream_cursor.h"

#include <algorithm>
#include <climits>

#include "platform/file_position.h"

namespace package {

bool StreamCursor::Start(std::FILE* package, std::uint64_t start, std::uint64_t length) {
  package_ = package;
  next_ = start;
  left_ = length;
  ended_ = false;
  endedBeforeRead_ = false;
  // One inflater serves every stream the cursor is set on in turn.
  ready_ = ready_ ? inflateReset(&inflater_.get()) == Z_OK : inflater_.Init();
  inflater_.get().avail_in = 0;
  return ready_;
}

StreamRead StreamCursor::Read(unsigned char* out, std::size_t count) {
  z_stream& stream = inflater_.get();
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(count);
  StreamRead result = StreamRead::kComplete;
  while (stream.avail_out > 0 && result == StreamRead::kComplete) {
    if (ended_) {
      endedBeforeRead_ = stream.avail_out == count;
      result = StreamRead::kEndsInside;
    } else {
      result = Step();
    }
  }
  ForgetOutput();
  return result;
}

bool StreamCursor::Mark() {
  z_stream& stream = inflater_.get();
  kept_.ready = ready_ && kept_.inflater.CopyFrom(inflater_);
  kept_.inputAt = stream.avail_in == 0 ? 0 : static_cast<std::size_t>(stream.next_in - input_);
  kept_.inputLeft = stream.avail_in;
  std::copy(input_, input_ + sizeof input_, kept_.input);
  kept_.next = next_;
  kept_.left = left_;
  kept_.ended = ended_;
  return kept_.ready;
}

bool StreamCursor::Rewind() {
  ready_ = kept_.ready && inflater_.CopyFrom(kept_.inflater);
  if (!ready_) return false;
  std::copy(kept_.input, kept_.input + sizeof input_, input_);
  z_stream& stream = inflater_.get();
  stream.next_in = input_ + kept_.inputAt;
  stream.avail_in = kept_.inputLeft;
  next_ = kept_.next;
  left_ = kept_.left;
  ended_ = kept_.ended;
  endedBeforeRead_ = false;
  return true;
}

StreamRead StreamCursor::Finish() {
  z_stream& stream = inflater_.get();
  unsigned char probe;
  StreamRead result = StreamRead::kComplete;
  while (!ended_ && result == StreamRead::kComplete) {
    stream.next_out = &probe;
    stream.avail_out = 1;
    result = Step();
    if (result == StreamRead::kComplete && stream.avail_out == 0) result = StreamRead::kTrailingData;
  }
  ForgetOutput();
  if (result != StreamRead::kComplete) return result;
  return stream.avail_in == 0 && left_ == 0 ? StreamRead::kComplete : StreamRead::kDamaged;
}

void StreamCursor::ForgetOutput() {
  inflater_.get().next_out = Z_NULL;
  inflater_.get().avail_out = 0;
}

StreamRead StreamCursor::Step() {
  z_stream& stream = inflater_.get();
  if (stream.avail_in == 0) {
    // The length ends the stream: zlib must have seen its end.
    if (left_ == 0) return StreamRead::kDamaged;
    const std::size_t size = left_ < sizeof input_ ? static_cast<std::size_t>(left_) : sizeof input_;
    if (next_ > static_cast<std::uint64_t>(LONG_MAX) || !platform::SeekTo(package_, next_) ||
        std::fread(input_, 1, size, package_) != size) {
      return StreamRead::kCutShort;
    }
    next_ += size;
    left_ -= size;
    stream.next_in = input_;
    stream.avail_in = static_cast<uInt>(size);
  }
  const int result = inflate(&stream, Z_NO_FLUSH);
  if (result == Z_STREAM_END) {
    ended_ = true;
  } else if (result != Z_OK) {
    return StreamRead::kDamaged;
  }
  return StreamRead::kComplete;
}

}  // namespace package
