// Every cut, enumerated rather than sampled: the process ends before the
// n-th call of the held folders, for every n, in an update that moves a
// file, swaps two, removes files, rebuilds by deltas, replaces and adds
// whole files and makes folders; in the undo of its commit failing at each
// of its moves; and in the recovery of cut runs. After each, the next run
// ends with exactly the new release, with its times, no side file and no
// journal, and the recovery alone with exactly the old or the new release.
// A cut is a child process that ends at once (no destructor, no undo), as a
// killed program does; Windows has no fork, and its kills are the
// end-to-end kill test's.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "app/globals.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "platform/held_folder.h"
#include "platform/held_tree.h"
#include "platform/platform.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;
using delta_test::CrcOf;

const Bytes kA = MixedContent(3000, 21);
const Bytes kX = MixedContent(2000, 22);
const Bytes kY = MixedContent(2100, 23);
const Bytes kGone = MixedContent(700, 24);
const Bytes kOnly = MixedContent(900, 25);
const Bytes kNewOnly = MixedContent(950, 26);
const Bytes kAdded = MixedContent(400, 27);
const Bytes& kOldTable = delta_test::kOldTable;
const Bytes& kNewTable = delta_test::kNewTable;

package::FileCheck CheckOf(const Bytes& content) { return {content.size(), CrcOf(content)}; }

// The old release: files by generic path; "d/" a folder.
const std::vector<std::pair<std::string, Bytes>>& OldRelease() {
  static const std::vector<std::pair<std::string, Bytes>> release = {
      {"a.bin", kA}, {"x.dat", kX}, {"y.dat", kY}, {"gone.txt", kGone}, {"old/", {}}, {"old/only.txt", kOnly},
      {"d/", {}}, {"d/table.dat", kOldTable}, {"tex.dat", kOldTable}};
  return release;
}

// a.bin moves to moved/a.bin (its path removed), x.dat and y.dat swap,
// d/table.dat is rebuilt by a delta and art/tex.dat from tex.dat, which
// stays, old/only.txt is replaced and n/new.txt added whole, gone.txt is
// removed, and saves is a new empty folder.
Bytes NewReleaseRecords() {
  const delta_test::Instructions instructions = delta_test::InstructionsOf({{40, 10, 0}});
  return Concat({FileRecordOf(L".\\n\\new.txt", kAdded),
                 delta_test::CopyRecord(L".\\moved\\a.bin", L".\\a.bin", CheckOf(kA)),
                 delta_test::BasedDeltaRecord(L".\\art\\tex.dat", L".\\tex.dat", CheckOf(kOldTable),
                                              CheckOf(kNewTable), instructions),
                 delta_test::CopyRecord(L".\\x.dat", L".\\y.dat", CheckOf(kY)),
                 delta_test::CopyRecord(L".\\y.dat", L".\\x.dat", CheckOf(kX)),
                 FileRecordOf(L".\\old\\only.txt", kNewOnly),
                 delta_test::DeltaRecord(L".\\d\\table.dat", CheckOf(kOldTable), CheckOf(kNewTable), instructions),
                 delta_test::FolderRecord(L".\\saves"), delta_test::RemovalRecord(L".\\a.bin", CheckOf(kA)),
                 delta_test::RemovalRecord(L".\\gone.txt", CheckOf(kGone))});
}

// The moves of the update: three bases renamed at the end of staging, then
// seven partial files moved over their destinations.
constexpr unsigned kMoves = 10;

constexpr int kCut = 17;       // the child ended at the cut
constexpr int kRanToEnd = 18;  // the child's work ended before the cut

int g_calls = 0;

void CountCall() { ++g_calls; }

#ifndef _WIN32
int g_cutAt = 0;

void CutBeforeTheNthCall() {
  if (++g_calls == g_cutAt) _exit(kCut);
}
#endif

class EveryCutTest : public ApplierTest {
 protected:
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "a cut is a forked child that ends: see the end-to-end kill test for Windows";
#endif
    ApplierTest::SetUp();
    WriteCarrier(Package(NewReleaseRecords()));
    WriteOldRelease();
    oldRelease_ = SnapshotUnder(install_);
    ASSERT_TRUE(ApplyCarrier().committed);
    newRelease_ = SnapshotUnder(install_);
    WriteOldRelease();
  }

  void TearDown() override {
    platform::BeforeEachFolderCallForTesting(nullptr);
    platform::FailNthMoveForTesting(0);
    ApplierTest::TearDown();
  }

  // The game's folder as the old release, with fixed times.
  void WriteOldRelease() {
    fs::remove_all(install_);
    fs::create_directories(install_);
    for (const auto& [path, content] : OldRelease()) {
      if (path.back() == '/') {
        fs::create_directories(Installed(path));
        continue;
      }
      WriteWholeFile(Installed(path), content);
      const platform::FileTime time = 130740807436702848;
      ASSERT_TRUE(platform::WriteFileTimes(ToProgramPath(Installed(path)), {time, time, time}));
    }
  }

  // Runs `work` in a child that ends before its `n`-th call of the held
  // folders, with the `failMove`-th move failing (none for 0); true when
  // the cut came, false when the work ended first.
  static bool RunCutAt(int n, const std::function<void()>& work, unsigned failMove = 0) {
#ifndef _WIN32
    const pid_t child = fork();
    if (child == 0) {
      g_cutAt = n;
      g_calls = 0;
      platform::FailNthMoveForTesting(failMove);
      platform::BeforeEachFolderCallForTesting(CutBeforeTheNthCall);
      work();
      _exit(kRanToEnd);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == kCut || WEXITSTATUS(status) == kRanToEnd))
        << "the child ended otherwise: " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == kCut;
#else
    (void)n, (void)work, (void)failMove;
    return false;
#endif
  }

  void Apply() const { ApplyCarrier(); }

  // The recovery alone leaves a release, whole; the next run then applies
  // the patch over it and leaves exactly the new release.
  void ExpectTheNextRunCompletes() {
    {
      platform::HeldTree tree;
      ASSERT_TRUE(tree.Open(g_installDir));
      applier::UpdateFault fault;
      const applier::RecoveryResult result = RecoverCutOff(tree, &fault);
      EXPECT_NE(result, applier::RecoveryResult::kFailed) << applier::DescribeUpdateFault(fault);
    }
    const TreeSnapshot recovered = WithoutLock(SnapshotUnder(install_));
    EXPECT_TRUE(recovered == oldRelease_ || recovered == newRelease_)
        << "the recovery left no release: " << Differences(recovered, WithoutLock(oldRelease_)) << " from the old, "
        << Differences(recovered, WithoutLock(newRelease_)) << " from the new";
    EXPECT_TRUE(ApplyCarrier().committed);
    EXPECT_EQ(WithoutLock(SnapshotUnder(install_)), WithoutLock(newRelease_));
  }

  // The names whose entries differ between `found` and `expected`.
  static std::string Differences(const TreeSnapshot& found, const TreeSnapshot& expected) {
    std::string names;
    for (const auto& [name, state] : found) {
      const auto other = expected.find(name);
      if (other == expected.end()) {
        names += " +" + name;
      } else if (!(other->second == state)) {
        names += " ~" + name + (other->second.content == state.content ? "(times)" : "");
      }
    }
    for (const auto& [name, state] : expected) {
      if (found.count(name) == 0) names += " -" + name;
    }
    return names;
  }

  // The lock a killed run leaves on Linux, which the next run takes over.
  static TreeSnapshot WithoutLock(TreeSnapshot snapshot) {
    snapshot.erase(".quorvane-lock");
    return snapshot;
  }

  // The calls of held folders that `work` makes, counted in this process,
  // and how many came before the first move failed (with `failMove`).
  static int CountCalls(const std::function<void()>& work, unsigned failMove = 0, int* beforeFailure = nullptr) {
    static int* before = nullptr;
    before = beforeFailure;
    g_calls = 0;
    platform::BeforeEachFolderCallForTesting(CountCall);
    platform::FailNthMoveForTesting(failMove, [] {
      if (before != nullptr) *before = g_calls;
    });
    work();
    platform::BeforeEachFolderCallForTesting(nullptr);
    platform::FailNthMoveForTesting(0);
    return g_calls;
  }

  TreeSnapshot oldRelease_;
  TreeSnapshot newRelease_;
};

TEST_F(EveryCutTest, EveryCutOfTheUpdateEndsInTheNewRelease) {
  const int calls = CountCalls([this] { Apply(); });
  ASSERT_EQ(WithoutLock(SnapshotUnder(install_)), WithoutLock(newRelease_));
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(testing::Message() << "cut before call " << n << " of " << calls);
    WriteOldRelease();
    if (!RunCutAt(n, [this] { Apply(); })) {
      EXPECT_GT(n, calls);
      break;
    }
    ExpectTheNextRunCompletes();
    if (HasFailure()) break;
  }
}

// The commit fails at each of its moves, and the undo is cut before each
// of its calls: the folder is the old release once the undo has ended, and
// every cut of the undo is finished by the next run, never rolled forward
// from a folder half put back.
TEST_F(EveryCutTest, EveryCutOfTheUndoOfAFailedCommitEndsInARelease) {
  for (unsigned failing = 1;; ++failing) {
    WriteOldRelease();
    int beforeFailure = 0;
    const int calls = CountCalls([this] { Apply(); }, failing, &beforeFailure);
    if (failing > kMoves) {
      // No move was left to fail.
      EXPECT_EQ(WithoutLock(SnapshotUnder(install_)), WithoutLock(newRelease_));
      break;
    }
    {
      SCOPED_TRACE(testing::Message() << "move " << failing << " fails, no cut");
      ASSERT_EQ(WithoutLock(SnapshotUnder(install_)), WithoutLock(oldRelease_));
    }
    for (int n = beforeFailure + 1; n <= calls; ++n) {
      SCOPED_TRACE(testing::Message() << "move " << failing << " fails, cut before call " << n << " of " << calls);
      WriteOldRelease();
      ASSERT_TRUE(RunCutAt(n, [this] { Apply(); }, failing));
      ExpectTheNextRunCompletes();
      if (HasFailure()) return;
    }
  }
}

// Runs cut at points of the update and of its undo, whose recovery is then
// cut before each of its calls in turn.
TEST_F(EveryCutTest, EveryCutOfARecoveryEndsInTheNewRelease) {
  struct CutRun {
    const char* name;
    unsigned failMove;
    double at;  // the share of the run's calls before the cut
  };
  const CutRun runs[] = {
      {"cut while the bases are moved aside", 0, 0.55},
      {"cut in the commit", 0, 0.8},
      {"cut in the undo of a failed commit", 9, 0.9},
  };
  const auto recover = [] {
    platform::HeldTree tree;
    if (tree.Open(g_installDir)) RecoverCutOff(tree);
  };
  for (const CutRun& run : runs) {
    WriteOldRelease();
    const int calls = CountCalls([this] { Apply(); }, run.failMove);
    const int cut = static_cast<int>(calls * run.at);
    WriteOldRelease();
    ASSERT_TRUE(RunCutAt(cut, [this] { Apply(); }, run.failMove));
    const int recoveryCalls = CountCalls(recover);
    for (int m = 1; m <= recoveryCalls; ++m) {
      SCOPED_TRACE(testing::Message() << run.name << ", the recovery cut before call " << m << " of " << recoveryCalls);
      WriteOldRelease();
      ASSERT_TRUE(RunCutAt(cut, [this] { Apply(); }, run.failMove));
      ASSERT_TRUE(RunCutAt(m, recover));
      ExpectTheNextRunCompletes();
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace applier_test
