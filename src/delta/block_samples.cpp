// A gear hash over the content, sampled where its top bits are clear.
#include "delta/block_samples.h"

#include <algorithm>
#include <array>

namespace delta {
namespace {

// A fixed random value for each byte (splitmix64), so that the samples are
// the same on every machine and in every run.
constexpr std::array<std::uint64_t, 256> MakeGearTable() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = 0x51A8E0C7D3B2F419u;
  for (std::uint64_t& entry : table) {
    state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    entry = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> kGear = MakeGearTable();

// Each byte shifts the hash by one bit, so after 64 bytes it depends on
// the last 64 alone: its top bits on all of them.
constexpr std::uint64_t kWindow = 64;
constexpr int kSampleBits = 10;  // 2^10 = kSampleSpacing
static_assert(std::size_t{1} << kSampleBits == kSampleSpacing, "the sample bits give the spacing");

}  // namespace

void BlockSampler::Add(const unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    hash_ = (hash_ << 1) + kGear[bytes[i]];
    if (++seen_ >= kWindow && (hash_ >> (64 - kSampleBits)) == 0) samples_.push_back(hash_);
  }
}

std::vector<std::uint64_t> BlockSampler::Take() {
  std::vector<std::uint64_t> samples = std::move(samples_);
  std::sort(samples.begin(), samples.end());
  samples.erase(std::unique(samples.begin(), samples.end()), samples.end());
  *this = BlockSampler();
  return samples;
}

std::size_t SharedSamples(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t shared = 0;
  for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      ++shared;
      ++x;
      ++y;
    }
  }
  return shared;
}

}  // namespace delta
