// The size and CRC-32 of a file's bytes, as delta, copy and removal records
// name a file (FileCheck), summed in one pass as the bytes go by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "package/record_reader.h"

namespace package {

// Sums bytes handed over in order into their FileCheck.
class FileCheckSum {
 public:
  // Adds bytes[0, count), of any count.
  void Add(const unsigned char* bytes, std::size_t count);
  // The size and CRC-32 of every byte added so far.
  FileCheck check() const { return FileCheck{size_, crc_}; }

 private:
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;  // the CRC-32 of no bytes
};

// The check of the bytes of `stream` from its position to its end; nothing
// when a read fails.
std::optional<FileCheck> CheckOfStream(std::FILE* stream);

// The check of the whole file at `path`; nothing when it cannot be opened
// or read to its end.
std::optional<FileCheck> CheckOfFile(const std::wstring& path);

}  // namespace package
