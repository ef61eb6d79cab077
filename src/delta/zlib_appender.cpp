// A zlib stream written in pieces. zlib's output depends on the
// level and the bytes alone, not on how the input is handed over.
#include "delta/zlib_appender.h"

#include <algorithm>

namespace delta {

ZlibAppender::ZlibAppender(packer::RecordOutput& out, int level)
    : out_(out), ok_(deflateInit(&stream_, level) == Z_OK) {}

ZlibAppender::~ZlibAppender() {
  if (ok_) deflateEnd(&stream_);
}

bool ZlibAppender::Add(const unsigned char* bytes, std::size_t count) {
  while (ok_ && count > 0) {
    // zlib takes at most a uInt at a time.
    const std::size_t step = std::min<std::size_t>(count, 1u << 30);
    stream_.next_in = const_cast<unsigned char*>(bytes);
    stream_.avail_in = static_cast<uInt>(step);
    if (!Deflate(Z_NO_FLUSH)) return false;
    bytes += step;
    count -= step;
  }
  return ok_;
}

bool ZlibAppender::Finish() {
  if (!ok_) return false;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  return Deflate(Z_FINISH);
}

// Deflates until zlib has taken all the input (and, on Z_FINISH, ended the
// stream), appending its output as it comes.
bool ZlibAppender::Deflate(int flush) {
  unsigned char chunk[64 * 1024];
  for (;;) {
    stream_.next_out = chunk;
    stream_.avail_out = sizeof chunk;
    const int result = deflate(&stream_, flush);
    const bool kept = out_.Write(chunk, sizeof chunk - stream_.avail_out);
    if (kept && result == Z_STREAM_END) return true;
    if (!kept || (result != Z_OK && result != Z_BUF_ERROR)) {
      deflateEnd(&stream_);
      ok_ = false;
      return false;
    }
    if (flush == Z_NO_FLUSH && stream_.avail_in == 0 && stream_.avail_out != 0) return true;
  }
}

}  // namespace delta
