// A patch run on a folder that holds its result already, wholly or in part
// (a second run, a commit cut off with its journal lost, files copied by
// hand): each file that is the record's result counts as done and gets only
// the record's times; the others are updated; a file that is neither the
// old nor the new one still fails the update with nothing changed.
#include <gtest/gtest.h>

#include <functional>

#include "app/globals.h"
#include "applier/apply_records.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "package/trailer.h"
#include "platform/platform.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;
using delta_test::CrcOf;
using delta_test::InstructionsOf;

// "table" old: bytes 0..99; new: 40 of them, each plus 1, then 10 'i'.
const Bytes kOldTable = [] {
  Bytes bytes;
  for (unsigned i = 0; i < 100; ++i) bytes.push_back(static_cast<unsigned char>(i));
  return bytes;
}();
const Bytes kNewTable = [] {
  Bytes bytes;
  for (unsigned i = 0; i < 40; ++i) bytes.push_back(static_cast<unsigned char>(i + 1));
  bytes.insert(bytes.end(), 10, 'i');
  return bytes;
}();
const Bytes kDropped = {'o', 'l', 'd'};
const Bytes kOldWhole = MixedContent(3000, 7);
const Bytes kNewWhole = MixedContent(3000, 8);
const Bytes kAdded = MixedContent(500, 9);
constexpr platform::FileTime kOtherTime = 120000000000000000;

const std::vector<std::string> kNewRelease = {"data/", "data/added.txt", "data/table.dat", "data/whole.dat",
                                              "kept.txt"};

struct FolderCase {
  const char* name;
  std::function<void(const fs::path& install)> prepare;
  bool completes;
};

class RerunTest : public ApplierTest {
 protected:
  void SetUp() override {
    ApplierTest::SetUp();
    fs::create_directories(Installed("data/gone"));
    WriteWholeFile(Installed("data/table.dat"), kOldTable);
    WriteWholeFile(Installed("data/gone/dropped.dat"), kDropped);
    WriteWholeFile(Installed("data/whole.dat"), kOldWhole);
    WriteWholeFile(Installed("kept.txt"), {'k'});
    WriteCarrier(Package(Concat({delta_test::DeltaRecord(L".\\data\\table.dat", {100, CrcOf(kOldTable)},
                                                         {50, CrcOf(kNewTable)}, InstructionsOf({{40, 10, 0}})),
                                 delta_test::RemovalRecord(L".\\data\\gone\\dropped.dat", {3, CrcOf(kDropped)}),
                                 FileRecordOf(L".\\data\\whole.dat", kNewWhole),
                                 FileRecordOf(L".\\data\\added.txt", kAdded)})));
  }

  bool Apply(applier::UpdateFault& fault) const {
    platform::UniqueFile carrier(platform::OpenFile(ToProgramPath(carrier_), "rb"));
    EXPECT_EQ(package::LocatePackage(carrier.get()), package::LocateResult::kFound);
    return applier::ApplyRecords(carrier.get(), g_installDir, fault);
  }

  // Gives the whole file and the added file `time` as their last write.
  void Retime(platform::FileTime time) const {
    for (const char* name : {"data/whole.dat", "data/added.txt"}) {
      ASSERT_TRUE(platform::WriteFileTimes(ToProgramPath(Installed(name)), {time, time, time}));
    }
  }
};

TEST_F(RerunTest, FilesAlreadyTheResultCountAsDone) {
  const FolderCase cases[] = {
      {"the old release", [](const fs::path&) {}, true},
      {"the new release: a second run", [](const fs::path& install) {
         WriteWholeFile(install / "data/table.dat", kNewTable);
         fs::remove_all(install / "data/gone");
         WriteWholeFile(install / "data/whole.dat", kNewWhole);
         WriteWholeFile(install / "data/added.txt", kAdded);
       }, true},
      {"the delta's file and the new file copied by hand", [](const fs::path& install) {
         WriteWholeFile(install / "data/table.dat", kNewTable);
         WriteWholeFile(install / "data/added.txt", kAdded);
       }, true},
      {"a whole file of the same size with other bytes", [](const fs::path& install) {
         Bytes other = kNewWhole;
         other.back() ^= 1;
         WriteWholeFile(install / "data/whole.dat", other);
       }, true},
      {"the delta's file neither old nor new", [](const fs::path& install) {
         Bytes other = kNewTable;
         other.back() ^= 1;
         WriteWholeFile(install / "data/table.dat", other);
       }, false},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
    c.prepare(install_);
    if (fs::exists(Installed("data/added.txt"))) Retime(kOtherTime);
    const TreeSnapshot before = SnapshotUnder(install_);
    applier::UpdateFault fault;
    EXPECT_EQ(Apply(fault), c.completes);
    if (!c.completes) {
      EXPECT_EQ(fault.kind, applier::FaultKind::kBaseSizeDiffers);  // the old file's, which it was made from
      EXPECT_EQ(SnapshotUnder(install_), before);
      continue;
    }
    EXPECT_EQ(TreeUnder(install_), kNewRelease);
    EXPECT_EQ(ReadWholeFile(Installed("data/table.dat")), kNewTable);
    EXPECT_EQ(ReadWholeFile(Installed("data/whole.dat")), kNewWhole);
    EXPECT_EQ(ReadWholeFile(Installed("data/added.txt")), kAdded);
    // Times that were not the record's are now.
    platform::FileTimes times;
    ASSERT_TRUE(platform::ReadFileTimes(ToProgramPath(Installed("data/added.txt")), times));
    EXPECT_EQ(times.lastWrite, kRecordTimes.lastWrite);
  }
}

TEST_F(RerunTest, ASecondRunChangesNothing) {
  applier::UpdateFault fault;
  ASSERT_TRUE(Apply(fault));
  const TreeSnapshot applied = SnapshotUnder(install_);
  ASSERT_TRUE(Apply(fault));
  EXPECT_EQ(SnapshotUnder(install_), applied);
}

}  // namespace
}  // namespace applier_test
