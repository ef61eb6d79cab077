// The bytes of zlib streams of a patch being indexed, one after another,
// inflated as a reader asks for them: what the LZMA encoder reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "package/inflate_stream.h"
#include "publisher/lzma_encoder.h"

namespace publisher {

class InflatedStreams final : public ByteSource {
 public:
  // The streams that begin at `starts` in `records`, in that order.
  InflatedStreams(std::FILE* records, std::vector<std::uint64_t> starts)
      : records_(records), starts_(std::move(starts)) {}

  // False when a stream is damaged or the file ends inside one.
  bool Read(unsigned char* bytes, std::size_t& count) override;

 private:
  std::FILE* records_;
  std::vector<std::uint64_t> starts_;
  std::size_t next_ = 0;     // the stream to open after this one
  bool open_ = false;        // a stream is being inflated
  bool initialised_ = false;
  std::uint64_t at_ = 0;     // where its next input lies
  package::InflateStream inflater_;
  unsigned char input_[64 * 1024] = {};
};

}  // namespace publisher
