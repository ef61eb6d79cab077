// Sampled block hashes: a small fingerprint of a file's content that tells
// which old files share much of it, as rsync's and wharf's block matching
// do. The sample points are chosen by the content itself (where a rolling
// hash of the last 64 bytes has its top bits clear), so that bytes moved
// or shifted by an insertion give the same samples at their new place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace delta {

// About one sample per this many bytes of content.
constexpr std::size_t kSampleSpacing = 1024;

// Takes a file's content in pieces of any size; the samples do not depend
// on how the content is cut.
class BlockSampler {
 public:
  void Add(const unsigned char* bytes, std::size_t count);

  // The samples taken so far, sorted, each once; the sampler starts over.
  std::vector<std::uint64_t> Take();

 private:
  std::uint64_t hash_ = 0;
  std::uint64_t seen_ = 0;
  std::vector<std::uint64_t> samples_;
};

// How many samples the sorted, distinct samples `a` and `b` share.
std::size_t SharedSamples(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

}  // namespace delta
