// One zlib stream built piece by piece into memory, so that what a record
// carries can be compressed as it is found instead of held whole first.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <vector>

namespace publisher {

class ZlibAppender {
 public:
  // Starts a stream at `level` that appends to `out`.
  ZlibAppender(std::vector<unsigned char>& out, int level);
  ~ZlibAppender();
  ZlibAppender(const ZlibAppender&) = delete;
  ZlibAppender& operator=(const ZlibAppender&) = delete;

  // Compresses `count` more bytes. False once zlib has failed.
  bool Add(const unsigned char* bytes, std::size_t count);
  // Ends the stream. True when the whole stream was written.
  bool Finish();

 private:
  bool Deflate(int flush);

  std::vector<unsigned char>& out_;
  z_stream stream_{};
  bool ok_;
};

}  // namespace publisher
