// One zlib stream built piece by piece, so that what a record carries can
// be compressed as it is found instead of held whole first.
#pragma once

#include <zlib.h>

#include <cstddef>

#include "packer/record_output.h"

namespace delta {

class ZlibAppender {
 public:
  // Starts a stream at `level` that writes to `out`.
  ZlibAppender(packer::RecordOutput& out, int level);
  ~ZlibAppender();
  ZlibAppender(const ZlibAppender&) = delete;
  ZlibAppender& operator=(const ZlibAppender&) = delete;

  // Compresses `count` more bytes. False once zlib or `out` has failed.
  bool Add(const unsigned char* bytes, std::size_t count);
  // Ends the stream. True when the whole stream was written.
  bool Finish();

 private:
  bool Deflate(int flush);

  packer::RecordOutput& out_;
  z_stream stream_{};
  bool ok_;
};

}  // namespace delta
