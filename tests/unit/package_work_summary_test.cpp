// The work summary: what the publisher writes is what the applier reads
// back from the trailer, and one whose count and closing length disagree
// is read as none, so that the bar falls back to the package's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "package/trailer.h"
#include "package/work_summary.h"
#include "platform/file_position.h"

namespace {

using Bytes = std::vector<unsigned char>;

void Append(Bytes& bytes, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A summary's bytes as the layout spells them, with its count and its
// closing length given apart from its entries.
Bytes SummaryBytes(const std::vector<package::RecordWork>& entries, std::uint64_t count, std::uint64_t length) {
  Bytes bytes = {'w', 'o', 'r', 'k'};
  Append(bytes, count, 4);
  for (const package::RecordWork& entry : entries) {
    Append(bytes, entry.work, 8);
    Append(bytes, entry.bytes, 4);
  }
  Append(bytes, length, 4);
  return bytes;
}

Bytes SummaryBytes(const std::vector<package::RecordWork>& entries) {
  return SummaryBytes(entries, entries.size(), 12 + 12 * entries.size());
}

// Two records of 30 and 10 bytes, standing for any records: the summary's
// reader looks at nothing but their length.
const std::vector<package::RecordWork> kEntries = {{5'000'000, 30}, {4096, 10}};
constexpr std::size_t kRecordBytes = 40;
constexpr std::size_t kProgramBytes = 2;

// "MZ", the records, `summary` and a trailer that counts them.
std::FILE* CarrierWith(const Bytes& summary) {
  std::FILE* stream = std::tmpfile();
  Bytes bytes = {'M', 'Z'};
  bytes.insert(bytes.end(), kRecordBytes, 'r');
  bytes.insert(bytes.end(), summary.begin(), summary.end());
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  package::WritePackageTrailer(stream, static_cast<std::uint32_t>(bytes.size() - kProgramBytes));
  return stream;
}

TEST(WorkSummary, WhatIsWrittenIsReadBackFromTheTrailer) {
  std::FILE* written = std::tmpfile();
  ASSERT_TRUE(package::WriteWorkSummary(written, kEntries));
  Bytes bytes(static_cast<std::size_t>(package::WorkSummarySize(kEntries.size())));
  std::rewind(written);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size() + 1, written), bytes.size());
  EXPECT_EQ(bytes, SummaryBytes(kEntries));
  std::fclose(written);

  std::FILE* carrier = CarrierWith(bytes);
  package::PackageBounds bounds;
  ASSERT_EQ(package::LocatePackage(carrier, bounds), package::LocateResult::kFound);
  EXPECT_EQ(package::ReadWorkSummary(carrier, bounds), kEntries);
  EXPECT_EQ(platform::PositionOf(carrier), kProgramBytes);
  std::fclose(carrier);
}

TEST(WorkSummary, NoRecordsNoSummary) {
  std::FILE* written = std::tmpfile();
  ASSERT_TRUE(package::WriteWorkSummary(written, {}));
  EXPECT_EQ(platform::PositionOf(written), 0u);
  std::fclose(written);
}

// Whether the entries describe the records is the progress's to judge
// (WorkSummaryTotal); the reader takes a summary whose framing holds.
TEST(WorkSummary, OneWhoseFramingDoesNotHoldIsReadAsNone) {
  Bytes otherTag = SummaryBytes(kEntries);
  otherTag[0] = 'W';
  const struct {
    const char* name;
    Bytes summary;
  } cases[] = {
      {"none", {}},
      {"a tag of another kind", otherTag},
      {"a count past its closing length", SummaryBytes(kEntries, 3, 36)},
      {"a closing length past its count", SummaryBytes(kEntries, 2, 48)},
      {"a closing length of no whole entries", SummaryBytes(kEntries, 2, 37)},
      {"a closing length past the package", SummaryBytes(kEntries, 2, 1000)},
      {"a closing length short of an empty summary", SummaryBytes({}, 0, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* carrier = CarrierWith(c.summary);
    package::PackageBounds bounds;
    ASSERT_EQ(package::LocatePackage(carrier, bounds), package::LocateResult::kFound);
    EXPECT_TRUE(package::ReadWorkSummary(carrier, bounds).empty());
    // The staging's first read finds the first record all the same.
    EXPECT_EQ(platform::PositionOf(carrier), kProgramBytes);
    std::fclose(carrier);
  }
}

}  // namespace
