// Extracted files get the last access and last write times of their record
// to the 100 ns. (Linux keeps no settable creation time, so that one is
// not compared.)
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "applier_test_fixture.h"
#include "delta_test_records.h"

namespace applier_test {
namespace {

TEST_F(ApplierTest, RecordedTimesAreRestoredExactly) {
  const platform::FileTimes cases[] = {
      kRecordTimes,
      {116444736000000001, 116444736000000001, 116444736000000001},  // 1970-01-01 plus 100 ns
      {116444735999999999, 116444735999999999, 116444735999999999},  // 100 ns before 1970
      {157469184009999999, 126227808001234567, 157469184009999999},  // 2100 and 2001
  };
  Bytes records;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    records =
        Concat({records, FileRecord(L".\\t" + std::to_wstring(i), CompressAtLevel6(MixedContent(1500)), cases[i])});
  }
  WriteCarrier(Package(records));
  EXPECT_EQ(ApplyCarrier().results, (std::vector<int>{1, 1, 1, 1, -1}));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    platform::FileTimes times;
    ASSERT_TRUE(platform::ReadFileTimes(ToProgramPath(install_ / ("t" + std::to_string(i))), times));
    EXPECT_EQ(times.lastAccess, cases[i].lastAccess);
    EXPECT_EQ(times.lastWrite, cases[i].lastWrite);
  }
}

// A record may carry any 64-bit time, including ones no file system can
// hold; such a file is still applied whole, whatever becomes of its times.
TEST_F(ApplierTest, TimesOutOfAnyRangeStillApply) {
  const Bytes content = MixedContent(1500);
  const platform::FileTimes times = {0xFFFFFFFFFFFFFFFF, 0x8000000000000000, 0x7FFFFFFFFFFFFFFF};
  WriteCarrier(Package(FileRecord(L".\\far.dat", CompressAtLevel6(content), times)));
  EXPECT_EQ(ApplyCarrier().results, (std::vector<int>{1, -1}));
  EXPECT_EQ(ReadWholeFile(install_ / "far.dat"), content);
}

// A destination that holds the record's file already, but has other names
// (a hard link to a file outside the game): it is replaced by a file of its
// own with the record's times, and the file of the other names keeps its
// bytes and its times (the last access time, which reading sets, aside).
TEST_F(ApplierTest, ADestinationWithOtherNamesIsReplacedNeverRetimed) {
  namespace fs = std::filesystem;
  const Bytes& result = delta_test::kNewTable;
  const package::FileCheck check = {result.size(), delta_test::CrcOf(result)};
  const package::FileCheck oldCheck = {delta_test::kOldTable.size(), delta_test::CrcOf(delta_test::kOldTable)};
  struct Case {
    const char* name;
    Bytes record;
    std::optional<platform::FileTime> recordLastWrite;  // the delta record's, 0, no file holds
    platform::FileTime outsideLastWrite;
  };
  const platform::FileTime other = 126227808001234567;
  const Case cases[] = {
      // Its last write time is the record's, so that it is taken for the record's file.
      {"a whole file run again", FileRecordOf(L".\\x.dat", result), kRecordTimes.lastWrite, kRecordTimes.lastWrite},
      {"a delta whose result stands there",
       delta_test::DeltaRecord(L".\\x.dat", oldCheck, check, delta_test::InstructionsOf({{40, 10, 0}})), std::nullopt,
       other},
      {"a copy whose result stands there", delta_test::CopyRecord(L".\\x.dat", L".\\y.dat", check, kRecordTimes),
       kRecordTimes.lastWrite, other},
  };
  std::error_code linked;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path outside = base_ / "outside.dat";
    fs::remove(install_ / "x.dat");
    WriteWholeFile(outside, result);
    const platform::FileTimes outsideTimes = {c.outsideLastWrite, c.outsideLastWrite, c.outsideLastWrite};
    ASSERT_TRUE(platform::WriteFileTimes(ToProgramPath(outside), outsideTimes));
    fs::create_hard_link(outside, install_ / "x.dat", linked);
    if (linked) GTEST_SKIP() << "no hard links here: " << linked.message();
    WriteCarrier(Package(c.record));
    EXPECT_TRUE(ApplyCarrier().committed);
    EXPECT_EQ(ReadWholeFile(install_ / "x.dat"), result);
    EXPECT_EQ(ReadWholeFile(outside), result);
    EXPECT_FALSE(fs::equivalent(outside, install_ / "x.dat"));
    platform::FileTimes times;
    ASSERT_TRUE(platform::ReadFileTimes(ToProgramPath(outside), times));
    EXPECT_EQ(times.lastWrite, outsideTimes.lastWrite);
    ASSERT_TRUE(platform::ReadFileTimes(ToProgramPath(install_ / "x.dat"), times));
    if (c.recordLastWrite) {
      EXPECT_EQ(times.lastWrite, *c.recordLastWrite);
    }
  }
}

}  // namespace
}  // namespace applier_test
