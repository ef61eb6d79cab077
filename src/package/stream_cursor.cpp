// The stream cursor: the decoder called on the caller's buffer, input
// fetched a chunk at a time from the cursor's own place in the package.
#include "package/stream_cursor.h"

#include <algorithm>
#include <climits>

#include "package/crc32.h"
#include "platform/file_position.h"

namespace package {
namespace {

// Reads `size` bytes at `offset` of `package`.
bool ReadAt(std::FILE* package, std::uint64_t offset, unsigned char* bytes, std::size_t size) {
  // An offset above LONG_MAX is refused before any seek, and a short read fails as well.
  return offset <= static_cast<std::uint64_t>(LONG_MAX) && platform::SeekTo(package, offset) &&
         std::fread(bytes, 1, size, package) == size;
}

}  // namespace

// Every field that an earlier stream left is reset, so one cursor can serve several streams in
// turn. For LZMA, the head (properties, then a four-byte CRC) is read and stepped over, so that
// next_ and left_ cover only the compressed bytes.
bool StreamCursor::Start(std::FILE* package, std::uint64_t start, std::uint64_t length, StreamCodec codec,
                         std::uint32_t largestDictionary) {
  package_ = package;
  next_ = start;
  left_ = length;
  codec_ = codec;
  // Clearing LzmaInput's unused input count makes the first Step fetch.
  left = 0;
  ended_ = false;
  endedBeforeRead_ = false;
  if (codec == StreamCodec::kLzma) {
    unsigned char head[kLzmaHeadSize];
    if (length < sizeof head || !ReadAt(package, start, head, sizeof head)) return false;
    next_ += sizeof head;
    left_ -= sizeof head;
    crc_ = 0;
    storedCrc_ = 0;
    // Head bytes 0x78 0x56 0x34 0x12 after the properties give storedCrc_ 0x12345678.
    for (std::size_t i = 0; i < 4; ++i) storedCrc_ |= std::uint32_t{head[kLzmaPropertiesSize + i]} << (8 * i);
    return lzma_.Start(head, *this, largestDictionary);
  }
  // One inflater serves every zlib stream the cursor is set on in turn.
  ready_ = ready_ ? inflateReset(&inflater_.get()) == Z_OK : inflater_.Init();
  return ready_;
}

// Steps repeat until `count` bytes are written, each Step setting `room` to what it wrote. With 4
// bytes left and `count` 10, a Step writes 4 and sets ended_; the next pass returns kEndsInside,
// with endedBeforeRead_ false.
StreamRead StreamCursor::Read(unsigned char* out, std::size_t count) {
  std::size_t done = 0;
  StreamRead result = StreamRead::kComplete;
  while (done < count && result == StreamRead::kComplete) {
    if (ended_) {
      endedBeforeRead_ = done == 0;
      result = StreamRead::kEndsInside;
    } else {
      std::size_t room = count - done;
      result = Step(out + done, room);
      done += room;
    }
  }
  return result;
}

// `at` points into input_, so it is kept as an offset and rebuilt against input_ on Rewind. For
// zlib, a failed inflater copy leaves kept_.ready false, and Rewind then refuses.
bool StreamCursor::Mark() {
  if (codec_ == StreamCodec::kLzma) {
    kept_.lzma.CopyFrom(lzma_);
    kept_.crc = crc_;
    kept_.ready = true;
  } else {
    kept_.ready = ready_ && kept_.inflater.CopyFrom(inflater_);
  }
  kept_.inputAt = left == 0 ? 0 : static_cast<std::size_t>(at - input_);
  kept_.inputLeft = left;
  std::copy(input_, input_ + sizeof input_, kept_.input);
  kept_.next = next_;
  kept_.left = left_;
  kept_.ended = ended_;
  return kept_.ready;
}

// endedBeforeRead_ is cleared because it describes only the last Read.
bool StreamCursor::Rewind() {
  if (!kept_.ready) return false;
  if (codec_ == StreamCodec::kLzma) {
    lzma_.CopyFrom(kept_.lzma);
    crc_ = kept_.crc;
  } else {
    ready_ = inflater_.CopyFrom(kept_.inflater);
    if (!ready_) return false;
  }
  std::copy(kept_.input, kept_.input + sizeof input_, input_);
  at = input_ + kept_.inputAt;
  left = kept_.inputLeft;
  next_ = kept_.next;
  left_ = kept_.left;
  ended_ = kept_.ended;
  endedBeforeRead_ = false;
  return true;
}

// One byte at a time is asked for until the decoder ends; any byte produced means the stream holds
// more than was read. Input still unused in the buffer or in the length then means the stream does
// not end at its length.
StreamRead StreamCursor::Finish() {
  unsigned char probe;
  StreamRead result = StreamRead::kComplete;
  while (!ended_ && result == StreamRead::kComplete) {
    std::size_t room = 1;
    result = Step(&probe, room);
    if (result == StreamRead::kComplete && room != 0) result = StreamRead::kTrailingData;
  }
  if (result != StreamRead::kComplete) return result;
  return left == 0 && left_ == 0 ? StreamRead::kComplete : StreamRead::kDamaged;
}

StreamRead StreamCursor::Fetch() {
  // The length ends the stream: the decoder must have seen its end.
  if (left_ == 0) return StreamRead::kDamaged;
  // A length shorter than the buffer is fetched whole; a longer one is fetched one full buffer at
  // a time.
  const std::size_t size = left_ < sizeof input_ ? static_cast<std::size_t>(left_) : sizeof input_;
  if (!ReadAt(package_, next_, input_, size)) return StreamRead::kCutShort;
  next_ += size;
  left_ -= size;
  at = input_;
  left = size;
  return StreamRead::kComplete;
}

// The LZMA decoder calls this hook itself; the outcome is kept in fetched_, so Step can report
// kCutShort or kDamaged when the decoder answers kInputFailed.
bool StreamCursor::Refill() {
  fetched_ = Fetch();
  return fetched_ == StreamRead::kComplete;
}

StreamRead StreamCursor::Step(unsigned char* output, std::size_t& room) {
  if (codec_ == StreamCodec::kLzma) {
    // The decoder fetches its input itself, as it needs it.
    const LzmaStep step = lzma_.Decode(output, room);
    // The CRC runs over every step's output, so at kEnded it covers the whole stream.
    crc_ = Crc32(crc_, output, room);
    if (step == LzmaStep::kInputFailed) return fetched_;
    if (step == LzmaStep::kDamaged || (step == LzmaStep::kEnded && crc_ != storedCrc_)) return StreamRead::kDamaged;
    ended_ = step == LzmaStep::kEnded;
    return StreamRead::kComplete;
  }
  if (left == 0) {
    const StreamRead fetched = Fetch();
    if (fetched != StreamRead::kComplete) return fetched;
  }
  z_stream& stream = inflater_.get();
  // The inflater is aimed at the unused input and the caller's room on each call; afterwards `at`
  // and `left` move on by what inflate consumed, and `room` becomes the bytes written.
  stream.next_in = const_cast<unsigned char*>(at);
  stream.avail_in = static_cast<uInt>(left);
  stream.next_out = output;
  stream.avail_out = static_cast<uInt>(room);
  const int result = inflate(&stream, Z_NO_FLUSH);
  at += left - stream.avail_in;
  left = stream.avail_in;
  room -= stream.avail_out;
  // The buffers are the caller's and live no longer than this call.
  stream.next_out = Z_NULL;
  stream.avail_out = 0;
  if (result == Z_STREAM_END) {
    ended_ = true;
  } else if (result != Z_OK) {
    return StreamRead::kDamaged;
  }
  return StreamRead::kComplete;
}

}  // namespace package
