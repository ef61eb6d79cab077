// Where a record's bytes wait before they are written: in memory, for what
// is small by nature, or in memory up to a bound and in a temporary file
// beyond it, for what grows with a file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "packer/record_output.h"
#include "platform/spill_file.h"

namespace delta {

// Appends to a vector in memory.
class BytesOutput final : public packer::RecordOutput {
 public:
  explicit BytesOutput(std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  bool Write(const void* bytes, std::size_t count) override;

 private:
  std::vector<unsigned char>& bytes_;
};

struct SpoolSettings {
  std::size_t heldBytes = std::size_t{4} << 20;  // kept in memory; the rest goes to a file
  std::wstring folder = L".";                    // where that file is made
};

// Bytes written once, in order, then read back whole: the first
// settings.heldBytes in memory, the rest in a temporary file that is
// removed when it closes (platform/spill_file.h).
class SpooledBytes final : public packer::RecordOutput {
 public:
  explicit SpooledBytes(const SpoolSettings& settings) : settings_(settings) {}
  SpooledBytes(const SpooledBytes&) = delete;
  SpooledBytes& operator=(const SpooledBytes&) = delete;

  // False, and every later call too, when the file cannot be made or
  // written.
  bool Write(const void* bytes, std::size_t count) override;
  std::uint64_t size() const { return held_.size() + spilled_; }
  // Writes every byte, in order, to `out`. False when the file cannot be
  // read back or `out` refuses a write.
  bool CopyTo(packer::RecordOutput& out) const;

 private:
  SpoolSettings settings_;
  std::vector<unsigned char> held_;
  platform::SpillFile file_;
  std::uint64_t spilled_ = 0;
  bool failed_ = false;
};

}  // namespace delta
