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
  // `stride`-th position (stride at least kHashWindow, and fewer than 2^32
  // samples). Also takes the file's size and CRC-32. False on a read error.
  bool Build(std::FILE* old, std::uint64_t stride);

  // The index's bytes for a file of `size` bytes sampled every `stride`.
  static std::uint64_t BytesFor(std::uint64_t size, std::uint64_t stride);

  // An old position whose window may have `hash` (the first one indexed
  // with its slot and check; the caller compares the bytes); nothing when
  // no sampled window has it.
  std::optional<std::uint64_t> Find(std::uint64_t hash) const;

  std::uint64_t size() const { return size_; }
  std::uint32_t crc() const { return crc_; }

 private:
  // Eight bytes, so that the index samples twice as densely in the same
  // memory: the hash's top half to tell slots apart (a hit is checked
  // against the file anyway), and the sample's number rather than its
  // position.
  struct Slot {
    std::uint32_t check;
    std::uint32_t sample;  // plus one, so that 0 marks an empty slot
  };

  static std::size_t SlotsFor(std::uint64_t samples);

  void Insert(std::uint64_t hash, std::uint64_t sample);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t stride_ = 0;
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

}  // namespace delta
