// The update's progress: a cancel is taken only while the update stages,
// and never together with the start of the commit, however the two
// threads meet; the work measured by the package never goes back or past
// its total; a phase within another gives the outer one back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/retry.h"
#include "platform/work_thread.h"
#include "progress/progress.h"

namespace {

using progress::Phase;

class ProgressModelTest : public ::testing::Test {
 protected:
  // A taken cancel interrupts the retry waits of the whole process.
  void TearDown() override { platform::InterruptRetryWaits(false); }
};

TEST_F(ProgressModelTest, ACancelIsTakenOnlyWhileStaging) {
  const struct {
    Phase phase;
    bool taken;
  } cases[] = {
      {Phase::kStarting, false}, {Phase::kRecovery, false}, {Phase::kStaging, true},
      {Phase::kCommit, false},   {Phase::kUndo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.phase));
    progress::Progress progress;
    if (c.phase == Phase::kCommit) {
      ASSERT_TRUE(progress.StartCommit(1));
    } else {
      progress.Start(c.phase, 1);
    }
    EXPECT_EQ(progress.RequestCancel(), c.taken);
    EXPECT_EQ(progress.CancelRequested(), c.taken);
    EXPECT_EQ(progress.Read().cancelled, c.taken);
    EXPECT_EQ(platform::g_retryWaitsInterrupted.load(), c.taken);
    platform::InterruptRetryWaits(false);
  }
}

TEST_F(ProgressModelTest, ACancelStopsTheCommitAndTheUndoWaitsInFull) {
  progress::Progress progress;
  progress.StartStaging(0, 10);
  ASSERT_TRUE(progress.RequestCancel());
  EXPECT_TRUE(platform::g_retryWaitsInterrupted.load());
  EXPECT_FALSE(progress.StartCommit(3));
  EXPECT_EQ(progress.Read().phase, Phase::kStaging);
  progress.ReachPackageOffset(4);
  progress.StartUndo();
  EXPECT_FALSE(platform::g_retryWaitsInterrupted.load());
  const progress::Snapshot undoing = progress.Read();
  EXPECT_TRUE(undoing.cancelled);
  EXPECT_EQ(undoing.phase, Phase::kUndo);
  // The bar stays where the update stopped.
  EXPECT_EQ(undoing.done, 4u);
  EXPECT_EQ(undoing.total, 10u);
}

// The player's thread cancels while the update's thread starts the commit:
// exactly one of the two succeeds, every time.
TEST_F(ProgressModelTest, ACancelAndTheCommitNeverBothSucceed) {
  struct Race {
    progress::Progress progress;
    std::atomic<bool> go{false};
    bool committed = false;
  };
  for (int round = 0; round < 200; ++round) {
    Race race;
    race.progress.StartStaging(0, 1);
    bool cancelled = false;
    {
      const platform::WorkThread commit(
          [](void* context) {
            Race& race = *static_cast<Race*>(context);
            while (!race.go.load()) {
            }
            race.committed = race.progress.StartCommit(1);
          },
          &race);
      race.go.store(true);
      cancelled = race.progress.RequestCancel();
    }
    ASSERT_NE(cancelled, race.committed) << "round " << round;
    EXPECT_EQ(race.progress.Read().phase, race.committed ? Phase::kCommit : Phase::kStaging);
    // Whoever won, the commit's retries are not cut short.
    if (race.committed) {
      EXPECT_FALSE(platform::g_retryWaitsInterrupted.load()) << "round " << round;
    }
    platform::InterruptRetryWaits(false);
  }
}

TEST_F(ProgressModelTest, ThePackageReadMeasuresTheStagingAndNeverGoesBack) {
  progress::Progress progress;
  progress.StartStaging(1000, 3000);
  const struct {
    std::uint64_t offset;
    std::uint64_t done;
  } steps[] = {
      {500, 0},      // before the first record: the trailer's own reading
      {1600, 600},   //
      {1200, 600},   // a delta seeks back to its difference stream
      {2900, 1900},  //
      {9000, 2000},  // past the package (a signature after it): the total
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.offset);
    progress.ReachPackageOffset(step.offset);
    const progress::Snapshot snapshot = progress.Read();
    EXPECT_EQ(snapshot.done, step.done);
    EXPECT_EQ(snapshot.total, 2000u);
  }
}

// A package at offset 1000 of four records: a whole file of 3 MB in 1000
// bytes, a copy of 3 MB with no payload, a delta rebuilding 4.5 MB from
// 4.5 MB in 400 bytes, a removal of a 2 MB file; then its summary and
// trailer.
const std::vector<package::RecordWork> kFourRecords = {
    {3'000'000, 1000}, {6'000'000, 100}, {9'000'000, 400}, {2'000'000, 50}};
constexpr std::uint64_t kFirst = 1000;
constexpr std::uint64_t kEnd = kFirst + 1550 + 12 + 4 * 12 + 8;

TEST_F(ProgressModelTest, TheWorkSummaryMeasuresRecordsDoneAndTheShareOfTheOneInHand) {
  progress::Progress progress;
  progress.StartStaging(kFirst, kEnd, kFourRecords);
  const struct {
    const char* step;
    bool begins;  // a record begins there (else a loop reports its reading)
    std::uint64_t offset;
    std::uint64_t done;
  } steps[] = {
      {"the file begins", true, 1000, 0},
      {"half its stream read", false, 1500, 1'500'000},
      {"a read ahead into the copy counts the file alone", false, 2100, 3'000'000},
      {"the copy begins", true, 2000, 3'000'000},
      {"the delta begins: the copy, read whole with its head, is done", true, 2100, 9'000'000},
      {"a quarter of the delta read", false, 2200, 11'250'000},
      {"the delta seeks back among its streams", false, 2150, 11'250'000},
      {"the removal begins", true, 2500, 18'000'000},
      {"the summary: every record done", true, 2550, 20'000'000},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    if (step.begins) {
      progress.BeginRecord(step.offset);
    } else {
      progress.ReachPackageOffset(step.offset);
    }
    const progress::Snapshot snapshot = progress.Read();
    EXPECT_EQ(snapshot.done, step.done);
    EXPECT_EQ(snapshot.total, 20'000'000u);
  }
}

// A summary that does not describe the package is dropped, and the bar
// measures the package's bytes.
TEST_F(ProgressModelTest, ASummaryThatDoesNotMatchThePackageFallsBackToItsBytes) {
  std::vector<package::RecordWork> zeroBytes = kFourRecords;
  zeroBytes[1].bytes = 0;
  zeroBytes[2].bytes += 100;
  std::vector<package::RecordWork> overflowing = kFourRecords;
  overflowing[3].work = UINT64_MAX - 1;
  const struct {
    const char* name;
    std::vector<package::RecordWork> records;
    std::uint64_t end;
    std::uint64_t begins;  // where the staging finds its second record
    std::uint64_t done;    // after that
    std::uint64_t total;
  } cases[] = {
      {"no summary", {}, kEnd, 2000, 1000, kEnd - kFirst},
      {"records one byte short of the package", kFourRecords, kEnd + 1, 2000, 1000, kEnd + 1 - kFirst},
      {"a record of no bytes", zeroBytes, kEnd, 2000, 1000, kEnd - kFirst},
      {"work past 64 bits", overflowing, kEnd, 2000, 1000, kEnd - kFirst},
      // A summary whose records fill the package but stand elsewhere
      // measures each offset within its own record: the bar stays true to
      // its total, if not to the work.
      {"the second record where the summary has none", kFourRecords, kEnd, 1900, 2'700'000, 20'000'000},
      {"a summary that matches", kFourRecords, kEnd, 2000, 3'000'000, 20'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress::Progress progress;
    progress.StartStaging(kFirst, c.end, c.records);
    progress.BeginRecord(kFirst);
    progress.ReachPackageOffset(1500);
    progress.BeginRecord(c.begins);
    const progress::Snapshot snapshot = progress.Read();
    EXPECT_EQ(snapshot.done, c.done);
    EXPECT_EQ(snapshot.total, c.total);
  }
}

TEST_F(ProgressModelTest, StepsStopAtTheTotalAndFilesAreCounted) {
  progress::Progress progress;
  ASSERT_TRUE(progress.StartCommit(4));
  progress.SetFile(L".\\a.dat");
  progress.Advance(3);
  progress.SetFile(L".\\b.dat");
  progress.Advance(3);
  progress::Snapshot snapshot = progress.Read();
  EXPECT_EQ(snapshot.done, 4u);
  EXPECT_EQ(snapshot.files, 2u);
  EXPECT_EQ(snapshot.file, L".\\b.dat");
  progress.SetDone(9);
  EXPECT_EQ(progress.Read().done, 4u);
}

TEST_F(ProgressModelTest, ARecoveryWithinTheStagingGivesTheStagingBack) {
  progress::Progress progress;
  progress.StartStaging(0, 100);
  progress.SetFile(L".\\a.dat");
  progress.ReachPackageOffset(40);
  {
    const progress::PhaseScope recovery(progress, Phase::kRecovery, 3);
    progress.Advance(1);
    const progress::Snapshot during = progress.Read();
    EXPECT_EQ(during.phase, Phase::kRecovery);
    EXPECT_EQ(during.done, 1u);
    EXPECT_EQ(during.total, 3u);
    EXPECT_FALSE(progress.RequestCancel());
  }
  const progress::Snapshot after = progress.Read();
  EXPECT_EQ(after.phase, Phase::kStaging);
  EXPECT_EQ(after.done, 40u);
  EXPECT_EQ(after.total, 100u);
  EXPECT_EQ(after.file, L".\\a.dat");
  EXPECT_EQ(after.files, 1u);
  EXPECT_TRUE(progress.RequestCancel());
}

}  // namespace
