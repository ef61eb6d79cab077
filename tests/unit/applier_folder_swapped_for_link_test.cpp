// The game's data folder swapped for a link to an outside folder, in which
// files wait under the update's names (its side names with the running
// update's tag, the journal's name), before each call that the update makes
// through its held folders, in turn: whole-file, delta, removal, copy,
// based-delta and folder updates, their undo after a failed move, and the
// recovery of a cut-off update, rolled forward and back. Nothing outside is written, removed, renamed or
// given other times at any of them, and the data folder, wherever it went,
// holds either what it held or the whole update.
// Windows moves no folder that is held, and Wine cannot make links: there
// the swap is the move alone, undone at once, and the test checks that the
// data folder cannot be moved from the update's first call in it on.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/globals.h"
#include "applier/apply_next_record.h"
#include "applier/apply_records.h"
#include "applier/journal.h"
#include "applier/recovery.h"
#include "applier/side_files.h"
#include "applier/step_list.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "package/side_file_names.h"
#include "platform/held_folder.h"
#include "platform/platform.h"
#include "progress/progress.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;
using delta_test::CrcOf;

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

const Bytes kOldA = BytesOf("old a");
const Bytes kOldB = BytesOf("old b");
const Bytes kOldC = BytesOf("old c");
const Bytes kNewB = BytesOf("new b");
const Bytes kNewD = BytesOf("new d");
// Each of the old bytes one up, then "ii": what the delta below builds.
const Bytes kNewA = BytesOf("pme!bii");

// The names the update uses in the data folder and its subfolders.
const char* const kNames[] = {"a.txt", "b.txt", "new/d.txt", "sub/c.txt"};
constexpr std::uint32_t kMostSteps = 4;

// The swap, made by the hook before the n-th call.
fs::path g_install;
fs::path g_base;
bool g_linksCanBeMade = false;
unsigned g_calls = 0;
unsigned g_swapBeforeCall = 0;  // 0: no swap
bool g_moved = false;           // the data folder went to base/moved
std::set<unsigned> g_movableAt;  // the calls before which the data folder could be moved (no links)
TreeSnapshot g_outside;          // the outside folder when the swap was made

// The running update's tag, from its journal's head; none before it exists.
std::optional<std::uint32_t> RunOfJournal() {
  const fs::path journal = g_install / ".quorvane-journal";
  std::error_code missing;
  if (fs::file_size(journal, missing) < 10 || missing) return std::nullopt;
  const Bytes head = ReadWholeFile(journal);
  return static_cast<std::uint32_t>(head[6] | head[7] << 8 | head[8] << 16 | static_cast<std::uint32_t>(head[9]) << 24);
}

// Files in the outside folder under every name the update may use now.
void Plant() {
  const fs::path outside = g_base / "outside";
  for (const char* folder : {"new", "sub"}) fs::create_directories(outside / folder);
  WriteWholeFile(outside / package::kJournalFileName, BytesOf("planted journal"));
  const std::optional<std::uint32_t> run = RunOfJournal();
  for (const char* name : kNames) {
    WriteWholeFile(outside / name, BytesOf(std::string("planted ") + name));
    for (std::uint32_t step = 0; run && step < kMostSteps; ++step) {
      for (const applier::SideFile kind : {applier::SideFile::kPartial, applier::SideFile::kBackup}) {
        const std::wstring side = applier::SideFileName(std::wstring(name, name + std::strlen(name)), kind, {*run, step});
        WriteWholeFile(outside / fs::path(std::string(side.begin(), side.end())), BytesOf("planted side file"));
      }
    }
  }
}

void SwapBeforeTheNthCall() {
  ++g_calls;
  std::error_code refused;
  if (!g_linksCanBeMade) {
    // The move alone, undone at once: it tells whether the folder is held.
    fs::rename(g_install / "data", g_base / "moved", refused);
    if (!refused) {
      g_movableAt.insert(g_calls);
      fs::rename(g_base / "moved", g_install / "data");
    }
    return;
  }
  if (g_calls != g_swapBeforeCall) return;
  Plant();
  g_outside = SnapshotUnder(g_base / "outside");
  fs::rename(g_install / "data", g_base / "moved", refused);
  g_moved = !refused;
  if (g_moved) fs::create_directory_symlink(g_base / "outside", g_install / "data");
}

using Content = std::map<std::string, Bytes>;

// Every name below `root` with each file's content.
Content ContentUnder(const fs::path& root) {
  Content content;
  for (const std::string& entry : TreeUnder(root)) {
    content[entry] = entry.back() == '/' ? Bytes() : ReadWholeFile(root / entry);
  }
  return content;
}

const Content kBefore = {{"a.txt", kOldA}, {"b.txt", kOldB}, {"sub/", {}}, {"sub/c.txt", kOldC}};

class UpdateWithFolderSwappedForLinkTest : public ApplierTest {
 protected:
  void SetUp() override {
    ApplierTest::SetUp();
    g_install = install_;
    g_base = base_;
    std::error_code failed;
    fs::create_directory_symlink(base_, base_ / "probe", failed);
    g_linksCanBeMade = !failed;
  }
  void TearDown() override {
    platform::BeforeEachFolderCallForTesting(nullptr);
    platform::FailNthMoveForTesting(0);
    ApplierTest::TearDown();
  }

  // The game as it is before each run, nothing outside, nothing moved.
  void MakeGame() const {
    for (const char* folder : {"outside", "moved"}) fs::remove_all(base_ / folder);
    fs::remove_all(install_);
    fs::create_directories(Installed("data/sub"));
    WriteWholeFile(Installed("data/a.txt"), kOldA);
    WriteWholeFile(Installed("data/b.txt"), kOldB);
    WriteWholeFile(Installed("data/sub/c.txt"), kOldC);
    fs::create_directory(base_ / "outside");
  }

  // A cut-off update of data\b.txt (a whole file) and data\sub\c.txt (a
  // removal), its partial file written, its journal sealed or not.
  void MakeCutUpdate(bool sealed) const {
    platform::HeldTree tree;
    ASSERT_TRUE(tree.Open(g_installDir));
    applier::JournalWriter journal;
    ASSERT_TRUE(journal.Begin(tree.Root()));
    applier::StepList steps(tree, g_installDir, journal.run());
    applier::Step step;
    step.replaces = true;
    step.kind = applier::StepKind::kWholeFile;
    ASSERT_TRUE(journal.AddStep(steps.EntryOf(steps.Add(step, L".\\data\\b.txt"))));
    step.kind = applier::StepKind::kRemoval;
    ASSERT_TRUE(journal.AddStep(steps.EntryOf(steps.Add(step, L".\\data\\sub\\c.txt"))));
    if (sealed) {
      ASSERT_TRUE(journal.Seal(2));
    }
    std::string partial;
    for (const wchar_t unit : steps.EntryOf(steps.steps()[0]).partial.substr(2)) {
      partial.push_back(unit == L'\\' ? '/' : static_cast<char>(unit));
    }
    WriteWholeFile(install_ / partial, kNewB);
  }

  // One run: the swap before the n-th folder call (none for 0); true when
  // the update was committed or the cut update recovered.
  struct Case;
  bool Run(const Case& c, unsigned swapBeforeCall);

  Content start_;  // the data folder before the run
};

struct UpdateWithFolderSwappedForLinkTest::Case {
  const char* name;
  Bytes records;          // the update's package; none: a recovery
  unsigned failingMove;   // 0: none
  bool sealed;            // a recovery: of a sealed journal
  Content result;         // the data folder when it succeeds
};

bool UpdateWithFolderSwappedForLinkTest::Run(const Case& c, unsigned swapBeforeCall) {
  MakeGame();
  if (c.records.empty()) {
    MakeCutUpdate(c.sealed);
  } else {
    WriteCarrier(Package(c.records));
  }
  start_ = ContentUnder(install_ / "data");
  g_calls = 0;
  g_swapBeforeCall = swapBeforeCall;
  g_moved = false;
  g_movableAt.clear();
  platform::FailNthMoveForTesting(c.failingMove);
  platform::BeforeEachFolderCallForTesting(SwapBeforeTheNthCall);
  bool done = false;
  if (c.records.empty()) {
    platform::HeldTree tree;
    done = tree.Open(g_installDir) && RecoverCutOff(tree) ==
                                          applier::RecoveryResult::kRecovered;
  } else {
    done = ApplyCarrier().committed;
  }
  platform::BeforeEachFolderCallForTesting(nullptr);
  platform::FailNthMoveForTesting(0);
  return done;
}

TEST_F(UpdateWithFolderSwappedForLinkTest, NothingOutsideIsTouchedAtAnyCall) {
  const Bytes wholeFiles = Concat({FileRecordOf(L".\\data\\b.txt", kNewB), FileRecordOf(L".\\data\\new\\d.txt", kNewD)});
  const Bytes delta = delta_test::DeltaRecord(L".\\data\\a.txt", {5, CrcOf(kOldA)}, {7, CrcOf(kNewA)},
                                              delta_test::InstructionsOf({{5, 2, 0}}));
  const Bytes removal =
      Concat({delta_test::RemovalRecord(L".\\data\\sub\\c.txt", {5, CrcOf(kOldC)}), FileRecordOf(L".\\data\\b.txt", kNewB)});
  const Content withoutC = {{"a.txt", kOldA}, {"b.txt", kNewB}};
  // A copy into a new folder of a base in another folder, a delta from a
  // base at another path, and an empty folder of the new release.
  const Bytes copy = delta_test::CopyRecord(L".\\data\\new\\d.txt", L".\\data\\sub\\c.txt", {5, CrcOf(kOldC)});
  const Bytes basedDelta =
      delta_test::BasedDeltaRecord(L".\\data\\b.txt", L".\\data\\a.txt", {5, CrcOf(kOldA)}, {7, CrcOf(kNewA)},
                                   delta_test::InstructionsOf({{5, 2, 0}}));
  const Bytes folder = Concat({delta_test::FolderRecord(L".\\data\\new"), FileRecordOf(L".\\data\\b.txt", kNewB)});
  const Case cases[] = {
      {"whole files", wholeFiles, 0, false,
       {{"a.txt", kOldA}, {"b.txt", kNewB}, {"new/", {}}, {"new/d.txt", kNewD}, {"sub/", {}}, {"sub/c.txt", kOldC}}},
      {"whole files undone", wholeFiles, 2, false, kBefore},
      {"a delta", delta, 0, false, {{"a.txt", kNewA}, {"b.txt", kOldB}, {"sub/", {}}, {"sub/c.txt", kOldC}}},
      {"a delta undone", delta, 1, false, kBefore},
      {"a removal", removal, 0, false, withoutC},
      {"a removal undone", removal, 1, false, kBefore},
      {"a copy", copy, 0, false,
       {{"a.txt", kOldA}, {"b.txt", kOldB}, {"new/", {}}, {"new/d.txt", kOldC}, {"sub/", {}}, {"sub/c.txt", kOldC}}},
      {"a copy undone", copy, 1, false, kBefore},
      {"a based delta", basedDelta, 0, false, {{"a.txt", kOldA}, {"b.txt", kNewA}, {"sub/", {}}, {"sub/c.txt", kOldC}}},
      {"a based delta undone", basedDelta, 1, false, kBefore},
      {"a folder", folder, 0, false, {{"a.txt", kOldA}, {"b.txt", kNewB}, {"new/", {}}, {"sub/", {}}, {"sub/c.txt", kOldC}}},
      {"a folder undone", folder, 1, false, kBefore},
      {"a cut update rolled forward", {}, 0, true, withoutC},
      {"a cut update rolled back", {}, 0, false, kBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool succeeds = c.failingMove == 0;
    ASSERT_EQ(Run(c, 0), succeeds);
    ASSERT_EQ(ContentUnder(install_ / "data"), c.result);
    const unsigned calls = g_calls;
    if (!g_linksCanBeMade) {
      // The data folder, once held, cannot be moved until the update has
      // no more calls to make in it: the calls at which it is held are one
      // run. (The removal of emptied folders at the end releases it first.)
      std::vector<unsigned> held;
      for (unsigned call = 1; call <= calls; ++call) {
        if (g_movableAt.count(call) == 0) held.push_back(call);
      }
      ASSERT_FALSE(held.empty()) << "never held";
      EXPECT_EQ(held.back() - held.front() + 1, held.size()) << "movable again while the update acts in it";
      continue;
    }
    for (unsigned swapBefore = 1; swapBefore <= calls; ++swapBefore) {
      SCOPED_TRACE("the folder swapped before call " + std::to_string(swapBefore) + " of " + std::to_string(calls));
      const bool done = Run(c, swapBefore);
      ASSERT_TRUE(g_moved);
      EXPECT_EQ(SnapshotUnder(base_ / "outside"), g_outside);
      // Acting in the held folder wherever it went, or failing and leaving
      // it as it was; never half the update.
      EXPECT_EQ(ContentUnder(base_ / "moved"), done ? c.result : start_);
    }
  }
}

// The commit's steps are its progress: each one taken in hand names its
// file and counts one unit of work.
TEST_F(UpdateWithFolderSwappedForLinkTest, TheCommitAdvancesTheProgressByItsSteps) {
  MakeGame();
  WriteCarrier(Package(Concat({FileRecordOf(L".\\data\\b.txt", kNewB), FileRecordOf(L".\\data\\new\\d.txt", kNewD),
                               delta_test::RemovalRecord(L".\\data\\sub\\c.txt", {5, CrcOf(kOldC)})})));
  progress::Progress& progress = progress::OfUpdate();
  progress.StartStaging(0, 0);
  applier::Update update(g_installDir, progress::OfUpdate());
  platform::UniqueFile carrier(platform::OpenFile(ToProgramPath(carrier_), "rb"));
  package::PackageBounds bounds;
  ASSERT_EQ(package::LocatePackage(carrier.get(), bounds), package::LocateResult::kFound);
  package::PackageReader reader;
  ASSERT_EQ(reader.Open(carrier.get(), bounds), package::OpenResult::kRecords);
  ASSERT_TRUE(applier::WalkRecords(reader, [&update](package::PackageReader& next) {
    return ApplyNextRecord(next, update);
  }));
  ASSERT_TRUE(progress.StartCommit(10));
  ASSERT_TRUE(update.Commit());
  const progress::Snapshot seen = progress.Read();
  EXPECT_EQ(seen.phase, progress::Phase::kCommit);
  EXPECT_EQ(seen.done, 3u);
  EXPECT_EQ(seen.files, 3u);
  EXPECT_EQ(seen.file, L".\\data\\sub\\c.txt");
}

}  // namespace
}  // namespace applier_test
