// A delta whose unchanged run is long enough to be copied within the system
// (where it can: Linux; the Windows suite copies it through the program),
// in pieces: the run starts off a page boundary and ends in a piece shorter
// than the others, a changed byte follows it, and its CRC-32 is still what
// tells a wrong base from the right one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>

#include "applier/rebuild_from_delta.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

using delta_test::Contents;
using delta_test::CrcOf;
using delta_test::StreamOf;

constexpr std::uint64_t kMib = std::uint64_t{1} << 20;
constexpr std::uint64_t kOldSize = 40 * kMib;
constexpr std::uint64_t kRunStart = 100;
constexpr std::uint64_t kRunLength = 36 * kMib + 1000;  // two pieces of 16 MiB and a shorter one
// Where the old file holds bytes other than zeros: inside each piece.
constexpr std::uint64_t kMarks[] = {5 * kMib + 123, 20 * kMib + 7, 33 * kMib + 4000};

// The old file, sparse but for 4 KiB of mixed bytes at each mark.
platform::UniqueFile OldFile(std::uint64_t flippedAt) {
  platform::UniqueFile file(std::tmpfile());
  EXPECT_TRUE(file && platform::TruncateFile(file.get(), kOldSize));
  std::mt19937 random(7);
  Bytes mark(4096);
  for (const std::uint64_t at : kMarks) {
    for (unsigned char& byte : mark) byte = static_cast<unsigned char>(random());
    EXPECT_TRUE(platform::SeekTo(file.get(), at));
    EXPECT_EQ(std::fwrite(mark.data(), 1, mark.size(), file.get()), mark.size());
  }
  if (flippedAt != 0) {
    EXPECT_TRUE(platform::SeekTo(file.get(), flippedAt));
    EXPECT_EQ(std::fputc(0x5A, file.get()), 0x5A);
  }
  EXPECT_EQ(std::fflush(file.get()), 0);
  return file;
}

TEST(DeltaLongUnchangedRun, IsCopiedWholeAndChecked) {
  // From kRunStart: the run unchanged but for its last byte, plus 1, then
  // three inserted bytes.
  delta_test::Instructions instructions = delta_test::InstructionsOf({{0, 0, kRunStart}, {kRunLength, 3, 0}});
  Bytes runs;
  delta_test::AppendCount(runs, kRunLength - 1);
  delta_test::AppendCount(runs, 1);
  runs.push_back(1);
  instructions.runs = runs;
  instructions.insertions = {'i', 'i', 'i'};

  Bytes expected = Contents(OldFile(0).get());
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(kRunStart + kRunLength), expected.end());
  expected.erase(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(kRunStart));
  expected.back() = static_cast<unsigned char>(expected.back() + 1);
  expected.insert(expected.end(), {'i', 'i', 'i'});
  const Bytes record = delta_test::DeltaRecord(L".\\big.pak", {kOldSize, 0}, {expected.size(), CrcOf(expected)},
                                               instructions);

  struct Case {
    const char* base;
    std::uint64_t flippedAt;  // 0: the right base
    applier::RebuildResult result;
  };
  const Case cases[] = {
      {"the right base", 0, applier::RebuildResult::kRebuilt},
      {"a byte other in the first piece", kMarks[0] + 9, applier::RebuildResult::kResultDiffers},
      {"a byte other in the second piece", 32 * kMib - 1, applier::RebuildResult::kResultDiffers},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.base);
    const platform::UniqueFile oldFile = OldFile(test.flippedAt);
    const platform::UniqueFile package = StreamOf(record);
    package::RecordHead head;
    ASSERT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kDelta);
    platform::UniqueFile output(std::tmpfile());
    ASSERT_TRUE(output);
    EXPECT_EQ(applier::RebuildFromDelta(package.get(), head, oldFile.get(), output.get()), test.result);
    ASSERT_EQ(std::fflush(output.get()), 0);
    if (test.result == applier::RebuildResult::kRebuilt) {
      EXPECT_TRUE(Contents(output.get()) == expected);
    }
  }
}

}  // namespace
}  // namespace applier_test
