// The large-file matcher's index of an old file: the hash of a short window
// at every `stride`-th position, as rsync samples blocks. Any stretch that
// the new file shares with the old one and that is at least a stride and a
// window long holds a sampled window, and a scan of the new file that hashes
// the window at each of its positions finds it, wherever it moved. The
// index holds one entry per stride, so its memory is the old size divided
// by the stride, which the caller chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace delta {

// `base` to the power `exponent`, modulo 2^64.
constexpr std::uint64_t PowerModulo64(std::uint64_t base, std::size_t exponent) {
  std::uint64_t result = 1;
  while (exponent-- > 0) result *= base;
  return result;
}

// The polynomial hash of the last kHashWindow bytes, rolled one byte on.
class RollingHash {
 public:
  static constexpr std::size_t kHashWindow = 32;

  // Starts over with the kHashWindow bytes at `bytes`.
  void Start(const unsigned char* bytes);
  // Drops `out`, the window's first byte, and takes `in` after its last.
  void Roll(unsigned char out, unsigned char in) { value_ = (value_ - out * outFactor_) * kFactor + in; }
  std::uint64_t value() const { return value_; }

 private:
  static constexpr std::uint64_t kFactor = 0x100000001B3u;
  // What the window's first byte weighs in the hash.
  static constexpr std::uint64_t outFactor_ = PowerModulo64(kFactor, kHashWindow - 1);
  std::uint64_t value_ = 0;
};

class BlockHashIndex {
 public:
  // Reads `old` from its start to its end once, hashing the window at every
  // `stride`-th position (stride at least kHashWindow). Also takes the
  // file's size and CRC-32. False on a read error.
  bool Build(std::FILE* old, std::uint64_t stride);

  // An old position whose window has `hash`, the first one indexed; nothing
  // when no sampled window has it.
  std::optional<std::uint64_t> Find(std::uint64_t hash) const;

  std::uint64_t size() const { return size_; }
  std::uint32_t crc() const { return crc_; }

 private:
  struct Slot {
    std::uint64_t hash;
    std::uint64_t position;  // plus one, so that 0 marks an empty slot
  };

  void Insert(std::uint64_t hash, std::uint64_t position);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace delta
