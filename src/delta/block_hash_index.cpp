// Sampled block hashes over an old file, read once from start to end.
#include "delta/block_hash_index.h"

#include <algorithm>

#include "package/file_check.h"
#include "platform/file_position.h"
#include "platform/platform.h"

namespace delta {
namespace {

// Spreads a hash's bits over the table's index.
std::size_t SlotOf(std::uint64_t hash, std::size_t mask) {
  return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15u) >> 32) & mask;
}

std::uint32_t CheckOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

void RollingHash::Start(const unsigned char* bytes) {
  value_ = 0;
  for (std::size_t i = 0; i < kHashWindow; ++i) value_ = value_ * kFactor + bytes[i];
}

bool BlockHashIndex::Build(std::FILE* old, std::uint64_t stride) {
  const std::optional<std::uint64_t> size = platform::SizeOfStream(old);
  if (!size || !platform::SeekTo(old, 0)) return false;
  const std::size_t slots = SlotsFor(*size / stride + 1);
  slots_.assign(slots, Slot{0, 0});
  mask_ = slots - 1;
  stride_ = stride;

  // Whole strides are read at a time, so that every sampled window lies in
  // one buffer; the file's last bytes hash no window if fewer than one.
  const std::size_t strides = std::max<std::size_t>(1, (1u << 20) / stride);
  std::vector<unsigned char> buffer(strides * stride);
  package::FileCheckSum sum;
  std::uint64_t at = 0;
  for (;;) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), old);
    sum.Add(buffer.data(), read);
    for (std::size_t offset = 0; offset + RollingHash::kHashWindow <= read; offset += stride) {
      RollingHash hash;
      hash.Start(buffer.data() + offset);
      Insert(hash.value(), (at + offset) / stride);
    }
    at += read;
    if (read < buffer.size()) break;
  }
  size_ = at;
  crc_ = sum.check().crc;
  return std::ferror(old) == 0;
}

// At most three samples to four slots, and at least 1024 slots.
std::size_t BlockHashIndex::SlotsFor(std::uint64_t samples) {
  std::size_t slots = 1024;
  while (3 * std::uint64_t{slots} < 4 * samples) slots *= 2;
  return slots;
}

std::uint64_t BlockHashIndex::BytesFor(std::uint64_t size, std::uint64_t stride) {
  return SlotsFor(size / stride + 1) * sizeof(Slot);
}

void BlockHashIndex::Insert(std::uint64_t hash, std::uint64_t sample) {
  const Slot filled{CheckOf(hash), static_cast<std::uint32_t>(sample + 1)};
  for (std::size_t slot = SlotOf(hash, mask_);; slot = (slot + 1) & mask_) {
    if (slots_[slot].sample == 0) {
      slots_[slot] = filled;
      return;
    }
    // The first window with a hash stands for all the later ones.
    if (slots_[slot].check == filled.check) return;
  }
}

std::optional<std::uint64_t> BlockHashIndex::Find(std::uint64_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t check = CheckOf(hash);
  for (std::size_t slot = SlotOf(hash, mask_);; slot = (slot + 1) & mask_) {
    if (slots_[slot].sample == 0) return std::nullopt;
    if (slots_[slot].check == check) return (slots_[slot].sample - std::uint64_t{1}) * stride_;
  }
}

}  // namespace delta
