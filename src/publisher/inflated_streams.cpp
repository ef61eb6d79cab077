// Inflating stream after stream into the reader's buffer, fetching input
// from each stream's own place: a stream ends where zlib finds its end.
#include "publisher/inflated_streams.h"

#include "platform/file_position.h"

namespace publisher {

bool InflatedStreams::Read(unsigned char* bytes, std::size_t& count) {
  z_stream& stream = inflater_.get();
  std::size_t given = 0;
  while (given < count) {
    if (!open_) {
      if (next_ == starts_.size()) break;
      const bool ready = initialised_ ? inflateReset(&stream) == Z_OK : inflater_.Init();
      if (!ready) return false;
      initialised_ = true;
      at_ = starts_[next_++];
      stream.avail_in = 0;
      open_ = true;
    }
    if (stream.avail_in == 0) {
      if (!platform::SeekTo(records_, at_)) return false;
      const std::size_t read = std::fread(input_, 1, sizeof input_, records_);
      if (read == 0) return false;
      at_ += read;
      stream.next_in = input_;
      stream.avail_in = static_cast<uInt>(read);
    }
    stream.next_out = bytes + given;
    stream.avail_out = static_cast<uInt>(count - given);
    const int result = inflate(&stream, Z_NO_FLUSH);
    given = count - stream.avail_out;
    if (result == Z_STREAM_END) {
      open_ = false;
    } else if (result != Z_OK) {
      return false;
    }
  }
  count = given;
  return true;
}

}  // namespace publisher
