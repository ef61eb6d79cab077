// Reading an old file where the large-file matcher points, a block at a
// time: the bytes of a window for the fine search, and how far a match
// found by its sampled hash runs on either side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace delta {

class OldFileReader {
 public:
  // Reads `old`, a file of `size` bytes, which the reader moves about in.
  OldFileReader(std::FILE* old, std::uint64_t size) : old_(old), size_(size) {}

  // old[offset, +count) into `out`. False on a read error or past the end.
  bool Read(std::uint64_t offset, std::size_t count, unsigned char* out);

  // How many bytes from old[offset] on equal those from `bytes` on, at
  // most `limit`. Stops short on a read error; `failed` tells.
  std::uint64_t CommonForward(std::uint64_t offset, const unsigned char* bytes, std::uint64_t limit);

  // How many bytes right before old[end] equal those right before
  // `bytesEnd`, at most `limit`.
  std::uint64_t CommonBackward(std::uint64_t end, const unsigned char* bytesEnd, std::uint64_t limit);

  // How many bytes from old[offset] on are best copied, with differences,
  // as those from `bytes` on: the length, at most `limit`, over which the
  // bytes that agree outnumber the others by most. Gives up where the
  // others lead by kGiveUp past that.
  std::uint64_t AgreeingForward(std::uint64_t offset, const unsigned char* bytes, std::uint64_t limit);

  // The same, backward from right before old[end] and `bytesEnd`.
  std::uint64_t AgreeingBackward(std::uint64_t end, const unsigned char* bytesEnd, std::uint64_t limit);

  std::uint64_t size() const { return size_; }
  bool failed() const { return failed_; }

 private:
  static constexpr std::size_t kBlock = std::size_t{64} * 1024;
  // Bytes are compared a short block first, then blocks twice as long:
  // most hits of a repeated window (a run of zeros) end within a few bytes,
  // and so do most stretches near a match that agree with the old file.
  static constexpr std::size_t kFirstBlock = 256;
  static constexpr std::int64_t kGiveUp = 256;

  // The agreeing stretch in one direction: `step` +1 reads forward from
  // `at`, -1 backward from right before it.
  std::uint64_t Agreeing(std::uint64_t at, const unsigned char* bytes, std::uint64_t limit, int step);

  std::FILE* old_;
  std::uint64_t size_;
  std::vector<unsigned char> block_ = std::vector<unsigned char>(kBlock);
  bool failed_ = false;
};

}  // namespace delta
