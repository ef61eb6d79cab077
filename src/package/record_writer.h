// Writing a package's record heads and fields into a buffer: the one writer
// of the format, beside its one reader (record_reader.h), used by the
// packer and the delta encoder. Layouts in layout.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/layout.h"
#include "package/record_reader.h"
#include "platform/platform.h"

namespace package {

using RecordBytes = std::vector<unsigned char>;

// Appends the low `size` bytes of `value`, little-endian.
void AppendLittleEndian(RecordBytes& out, std::uint64_t value, std::size_t size);

// Appends a record's tag.
void AppendTag(RecordBytes& out, const RecordTag& tag);

// Appends one PackagePath: the count of UTF-16 units (u16) and the units,
// little-endian, with no terminator. False, with nothing appended, when
// the path has more units than a u16 counts.
bool AppendPackagePath(RecordBytes& out, const std::wstring& path);

// Appends the creation, last-access and last-write times.
void AppendFileTimes(RecordBytes& out, const platform::FileTimes& times);

// Appends a FileCheck: the size (u64), then the CRC-32 (u32).
void AppendFileCheck(RecordBytes& out, const FileCheck& check);

// Appends the head that "file", "dlta", "dltb" and "copy" records start
// with: `tag`, `path` and `times`. False, with nothing appended, when the
// path has more units than a u16 counts.
bool AppendRecordHead(RecordBytes& out, const RecordTag& tag, const std::wstring& path,
                      const platform::FileTimes& times);

}  // namespace package
