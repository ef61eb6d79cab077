// Writing a package's record heads and fields into a buffer: the one writer
// of the format, beside its one reader (record_reader.h), used by the
// packer and the delta encoder. Layouts in layout.h. Defined here, inline,
// so that the Windows program's packer gets the head writer it needs in
// line, without a buffer-growing routine of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/record_reader.h"
#include "platform/platform.h"

namespace package {

using RecordBytes = std::vector<unsigned char>;

// Appends the low `size` bytes of `value`, little-endian.
inline void AppendLittleEndian(RecordBytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// Appends a record's tag.
inline void AppendTag(RecordBytes& out, const RecordTag& tag) {
  for (const char c : tag) out.push_back(static_cast<unsigned char>(c));
}

// True when `path` has no more units than a PackagePath's u16 counts.
inline bool FitsPackagePath(const std::wstring& path) {
  return path.size() <= std::numeric_limits<std::uint16_t>::max();
}

// Appends one PackagePath: the count of UTF-16 units (u16) and the units,
// little-endian, with no terminator. False, with nothing appended, when
// the path does not fit (FitsPackagePath).
inline bool AppendPackagePath(RecordBytes& out, const std::wstring& path) {
  if (!FitsPackagePath(path)) return false;
  AppendLittleEndian(out, path.size(), kUnitCountSize);
  for (const wchar_t unit : path) AppendLittleEndian(out, static_cast<std::uint16_t>(unit), 2);
  return true;
}

// Appends the creation, last-access and last-write times.
inline void AppendFileTimes(RecordBytes& out, const platform::FileTimes& times) {
  for (const platform::FileTime time : {times.creation, times.lastAccess, times.lastWrite}) {
    AppendLittleEndian(out, time, kFileTimeSize);
  }
}

// Appends a FileCheck: the size (u64), then the CRC-32 (u32).
inline void AppendFileCheck(RecordBytes& out, const FileCheck& check) {
  AppendLittleEndian(out, check.size, 8);
  AppendLittleEndian(out, check.crc, 4);
}

// Appends the head that "file", "dlta", "dltb" and "copy" records start
// with: `tag`, `path` and `times`. False, with nothing appended, when the
// path does not fit (FitsPackagePath).
inline bool AppendRecordHead(RecordBytes& out, const RecordTag& tag, const std::wstring& path,
                             const platform::FileTimes& times) {
  if (!FitsPackagePath(path)) return false;
  AppendTag(out, tag);
  AppendPackagePath(out, path);
  AppendFileTimes(out, times);
  return true;
}

}  // namespace package
