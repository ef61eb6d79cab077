// Delta and removal records for tests, written field by field.
#include "delta_test_records.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "applier/rebuild_from_delta.h"

namespace delta_test {
namespace {

// Writes the low `size` bytes of `value`, least significant first; 0x1234 with size 2 gives 34 12,
// and any higher bytes are dropped.
void AppendLittleEndian(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The units of a path after their u16 count, as a record holds them.
void AppendPath(Bytes& out, const std::wstring& path) {
  // The count is the number of wchar_t units, and each unit keeps only its low 16 bits.
  AppendLittleEndian(out, path.size(), 2);
  for (const wchar_t unit : path) AppendLittleEndian(out, static_cast<std::uint16_t>(unit), 2);
}

void AppendHead(Bytes& out, const char* tag, const std::wstring& path) {
  out.insert(out.end(), tag, tag + 4);
  AppendPath(out, path);
}

void AppendCheck(Bytes& out, const package::FileCheck& check) {
  // 12 bytes in all: the size in 8, then the CRC-32 in 4.
  AppendLittleEndian(out, check.size, 8);
  AppendLittleEndian(out, check.crc, 4);
}

}  // namespace

void AppendCount(Bytes& out, std::uint64_t value) {
  // Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300
  // becomes AC 02, and any value below 128 takes one byte.
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<unsigned char>(value | 0x80));
  out.push_back(static_cast<unsigned char>(value));
}

Bytes AsOneRun(const Bytes& differences) {
  Bytes runs;
  if (differences.empty()) return runs;
  // The same pairing the long-run test writes: an unchanged count, here 0, then the count of
  // literal bytes and the bytes themselves; {1, 1, 1} becomes 00 03 01 01 01.
  AppendCount(runs, 0);
  AppendCount(runs, differences.size());
  runs.insert(runs.end(), differences.begin(), differences.end());
  return runs;
}

Instructions InstructionsOf(std::initializer_list<Triple> triples) {
  Instructions out;
  for (const Triple& triple : triples) {
    // Each triple adds 24 control bytes, with the seek as its two's complement, so -1 becomes
    // eight FF bytes.
    AppendLittleEndian(out.control, triple.copy, 8);
    AppendLittleEndian(out.control, triple.insert, 8);
    AppendLittleEndian(out.control, static_cast<std::uint64_t>(triple.seek), 8);
    // {{40, 10, 0}} gives 40 differences of 1 and 10 'i'; a length of 1 << 20 or more adds none,
    // which is why the long-run test sets `runs` itself.
    if (triple.copy < 1 << 20) out.differences.insert(out.differences.end(), triple.copy, 1);
    if (triple.insert < 1 << 20) out.insertions.insert(out.insertions.end(), triple.insert, 'i');
  }
  return out;
}

namespace {

// A delta record of either tag; `basePath` only for "dltb".
Bytes AnyDeltaRecord(const char* tag, const std::wstring& path, const std::wstring* basePath,
                     const package::FileCheck& oldFile, const package::FileCheck& newFile,
                     const Instructions& instructions) {
  Bytes out;
  AppendHead(out, tag, path);
  // After the head come 24 zero bytes of times, then the base path for "dltb" only, then the old
  // and new checks.
  out.insert(out.end(), 3 * 8, 0);  // the three times
  if (basePath != nullptr) AppendPath(out, *basePath);
  AppendCheck(out, oldFile);
  AppendCheck(out, newFile);
  const Bytes streams[] = {CompressAtLevel6(instructions.control), CompressAtLevel6(instructions.runs ? *instructions.runs : AsOneRun(instructions.differences)),
                           CompressAtLevel6(instructions.insertions)};
  // All three compressed lengths, 4 bytes each, come before any stream, and the streams follow in
  // the order control, differences, insertions.
  for (const Bytes& stream : streams) AppendLittleEndian(out, stream.size(), 4);
  for (const Bytes& stream : streams) out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

}  // namespace

Bytes DeltaRecord(const std::wstring& path, const package::FileCheck& oldFile, const package::FileCheck& newFile,
                  const Instructions& instructions) {
  return AnyDeltaRecord("dlta", path, nullptr, oldFile, newFile, instructions);
}

Bytes BasedDeltaRecord(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& oldFile,
                       const package::FileCheck& newFile, const Instructions& instructions) {
  return AnyDeltaRecord("dltb", path, &basePath, oldFile, newFile, instructions);
}

Bytes CopyRecord(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& base,
                 const platform::FileTimes& times) {
  Bytes out;
  AppendHead(out, "copy", path);
  // Creation, last access and last write, 8 bytes each, low byte first, followed by the base path
  // and its check.
  for (std::uint64_t time : {times.creation, times.lastAccess, times.lastWrite}) {
    for (int i = 0; i < 8; ++i, time >>= 8) out.push_back(static_cast<unsigned char>(time & 0xFF));
  }
  AppendPath(out, basePath);
  AppendCheck(out, base);
  return out;
}

Bytes FolderRecord(const std::wstring& path) {
  Bytes out;
  AppendHead(out, "fldr", path);
  return out;
}

Bytes RemovalRecord(const std::wstring& path, const package::FileCheck& oldFile) {
  Bytes out;
  AppendHead(out, "remv", path);
  AppendCheck(out, oldFile);
  return out;
}

std::uint32_t CrcOf(const Bytes& bytes) {
  // crc32(0, Z_NULL, 0) yields zlib's starting value, so this is the CRC-32 of `bytes` alone, with
  // the size narrowed to uInt.
  return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

platform::UniqueFile StreamOf(const Bytes& bytes) {
  platform::UniqueFile stream(std::tmpfile());
  // Nothing is written for an empty input, and the rewind puts readers at offset 0 either way.
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  std::rewind(stream.get());
  return stream;
}

Bytes Contents(std::FILE* stream) {
  // Rewinding first means the position a writer left behind does not matter.
  std::rewind(stream);
  Bytes bytes;
  int c;
  while ((c = std::fgetc(stream)) != EOF) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

Bytes RebuiltByDelta(const Bytes& record, const Bytes& oldContent) {
  const platform::UniqueFile package = StreamOf(record);
  package::RecordHead head;
  EXPECT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kDelta);
  const platform::UniqueFile oldFile = StreamOf(oldContent);
  std::uint64_t found = 0;
  EXPECT_EQ(applier::CheckFile(oldFile.get(), head.oldFile, found), applier::BaseCheck::kMatches);
  const platform::UniqueFile output(std::tmpfile());
  EXPECT_EQ(applier::RebuildFromDelta(package.get(), head, oldFile.get(), output.get()),
            applier::RebuildResult::kRebuilt);
  // After the rebuild, one more read must hit EOF, which shows the rebuild consumed the record
  // exactly.
  EXPECT_EQ(std::fgetc(package.get()), EOF) << "the record's stream was not read to its end";
  return Contents(output.get());
}

const Bytes kOldTable = [] {
  Bytes bytes;
  for (unsigned i = 0; i < 100; ++i) bytes.push_back(static_cast<unsigned char>(i));
  return bytes;
}();

// This is what InstructionsOf({{40, 10, 0}}) makes of kOldTable: old bytes 0..39 each plus 1,
// giving 1..40, then the 10 inserted 'i'.
const Bytes kNewTable = [] {
  Bytes bytes;
  for (unsigned i = 0; i < 40; ++i) bytes.push_back(static_cast<unsigned char>(i + 1));
  bytes.insert(bytes.end(), 10, 'i');
  return bytes;
}();

}  // namespace delta_test
