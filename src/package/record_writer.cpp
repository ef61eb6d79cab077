// The writer of record heads and their fields.
#include "package/record_writer.h"

#include <limits>

namespace package {

// Writes the low `size` bytes, least significant first: value 0x0102 with size 2 appends 0x02,
// then 0x01.
void AppendLittleEndian(RecordBytes& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AppendTag(RecordBytes& out, const RecordTag& tag) { out.insert(out.end(), tag, tag + kTagSize); }

// The count goes first, then each unit cut to 16 bits; a path of 70000 units is refused before any
// byte is appended.
bool AppendPackagePath(RecordBytes& out, const std::wstring& path) {
  if (path.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  AppendLittleEndian(out, path.size(), kUnitCountSize);
  for (const wchar_t unit : path) AppendLittleEndian(out, static_cast<std::uint16_t>(unit), 2);
  return true;
}

// The three times go in the order that the reader's ReadTimes takes them back.
void AppendFileTimes(RecordBytes& out, const platform::FileTimes& times) {
  for (const platform::FileTime time : {times.creation, times.lastAccess, times.lastWrite}) {
    AppendLittleEndian(out, time, kFileTimeSize);
  }
}

void AppendFileCheck(RecordBytes& out, const FileCheck& check) {
  AppendLittleEndian(out, check.size, 8);
  AppendLittleEndian(out, check.crc, 4);
}

// The length check comes before the tag, so a refused path leaves `out` as it was and the
// AppendPackagePath result below can go unchecked.
bool AppendRecordHead(RecordBytes& out, const RecordTag& tag, const std::wstring& path,
                      const platform::FileTimes& times) {
  if (path.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  AppendTag(out, tag);
  AppendPackagePath(out, path);
  AppendFileTimes(out, times);
  return true;
}

}  // namespace package
