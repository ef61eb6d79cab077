// A cancel reaches every loop of the staging: inflating a file, rebuilding
// one from a delta, checking a file to remove (read at the end of staging,
// which the commit begins with). The record, or the commit, then fails and
// the update leaves the install directory as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "platform/retry.h"
#include "progress/progress.h"

namespace applier_test {
namespace {

using delta_test::CrcOf;
using delta_test::InstructionsOf;

class ApplierCancelTest : public ApplierTest {
 protected:
  void TearDown() override {
    // The next update starts afresh.
    progress::OfUpdate().StartStaging(0, 0);
    ApplierTest::TearDown();
  }
};

TEST_F(ApplierCancelTest, EachStagingLoopStopsAndTheFolderIsAsItWas) {
  const Bytes old = MixedContent(8192);
  Bytes plusOne = old;  // what InstructionsOf's differences make of it
  for (unsigned char& byte : plusOne) ++byte;
  const struct {
    const char* name;
    Bytes record;
    std::vector<int> results;  // of staging the records, the trailer's -1 once one is staged
  } cases[] = {
      {"a file inflated", FileRecordOf(L".\\data\\old.dat", MixedContent(64 * 1024, 7)), {0}},
      {"a file rebuilt from a delta",
       delta_test::DeltaRecord(L".\\data\\old.dat", {old.size(), CrcOf(old)}, {old.size(), CrcOf(plusOne)},
                               InstructionsOf({{old.size(), 0, 0}})), {0}},
      {"a file checked for its removal", delta_test::RemovalRecord(L".\\data\\old.dat", {old.size(), CrcOf(old)}), {1, -1}},
  };
  std::filesystem::create_directories(Installed("data"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(Installed("data/old.dat"), old);
    const TreeSnapshot before = SnapshotUnder(install_);
    WriteCarrier(Package(c.record));
    progress::OfUpdate().StartStaging(0, 1);
    ASSERT_TRUE(progress::OfUpdate().RequestCancel());
    const ApplyRun cancelled = ApplyCarrier();
    EXPECT_EQ(cancelled.results, c.results);
    EXPECT_FALSE(cancelled.committed);
    EXPECT_EQ(SnapshotUnder(install_), before);
    // Not cancelled, the same record applies.
    progress::OfUpdate().StartStaging(0, 1);
    EXPECT_TRUE(ApplyCarrier().committed);
  }
}

}  // namespace
}  // namespace applier_test
