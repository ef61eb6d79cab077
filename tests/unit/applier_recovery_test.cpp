// Recovery of an update that was cut off, from each state its journal and
// the game folder can be found in: before the seal the cut update is
// undone, after it finished; a journal torn before its head reached the
// disk is all there is to remove; one this program cannot explain leaves
// everything as it is. Files the journal does not name are never touched.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "app/globals.h"
#include "applier/journal.h"
#include "applier/recovery.h"
#include "applier/side_files.h"
#include "applier/step_list.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "package/side_file_names.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;
using applier::RecoveryResult;
using applier::StepKind;

constexpr platform::FileTimes kNewTimes = {130740807436702848, 130740807436702848, 130740807436702848};

const Bytes kOldA = {'A', '-', 'o', 'l', 'd'};
const Bytes kNewA = {'A', '-', 'n', 'e', 'w', '!'};
const Bytes kOldB = {'B', '-', 'o', 'l', 'd'};
const Bytes kNewB = {'B', '-', 'n', 'e', 'w'};
const Bytes kGone = {'g', 'o', 'n', 'e'};
const Bytes kAdded = {'a', 'd', 'd', 'e', 'd'};
const Bytes kShort = {'A', '-'};
const Bytes kTheirs = {'t', 'h', 'e', 'i', 'r', 's'};

// The cut update's steps, in order: a whole file over a.txt, a delta of
// d/b.txt, the removal of gone.txt, a new file in the new folder n, and the
// times of t.txt.
struct PlannedStep {
  StepKind kind;
  bool replaces;
  const wchar_t* path;
};
const PlannedStep kSteps[] = {
    {StepKind::kWholeFile, true, L".\\a.txt"},   {StepKind::kDelta, true, L".\\d\\b.txt"},
    {StepKind::kRemoval, true, L".\\gone.txt"},  {StepKind::kWholeFile, false, L".\\n\\new.txt"},
    {StepKind::kTimes, true, L".\\t.txt"},
};

enum class Seal { kNo, kYes };

// One state a cut can leave: how the folder looks besides the release it
// was, how much of the journal reached the disk, what recovery must give.
struct RecoveryCase {
  const char* name;
  Seal sealed;
  std::size_t stepsListed;  // entries of the journal that survived
  std::function<void(class RecoveryTest&)> cut;
  RecoveryResult result;
  std::vector<std::string> tree;  // besides the leftovers that are not the run's
  bool journalStays;
};

class RecoveryTest : public ApplierTest {
 public:
  void SetUp() override {
    ApplierTest::SetUp();
    fs::create_directories(Installed("d"));
    WriteWholeFile(Installed("a.txt"), kOldA);
    WriteWholeFile(Installed("d/b.txt"), kOldB);
    WriteWholeFile(Installed("gone.txt"), kGone);
    WriteWholeFile(Installed("t.txt"), kNewA);
    // Side-file-like names that are not the run's: an earlier version's
    // leftover, and a file with another run's tag.
    WriteWholeFile(Installed("a.txt.quorvane-partial"), kTheirs);
    WriteWholeFile(Installed("a.txt.quorvane-partial-0000000100000000"), kTheirs);
    for (const PlannedStep& planned : kSteps) {
      applier::Step step;
      step.kind = planned.kind;
      step.replaces = planned.replaces;
      step.times = kNewTimes;
      steps_.Add(step, planned.path);
    }
  }

  // The side file `kind` ("partial" or "backup") of step `index`.
  fs::path Side(std::size_t index, const char* kind) const {
    const applier::JournalStep entry = steps_.EntryOf(steps_.steps()[index]);
    return Installed(Generic(std::string(kind) == "partial" ? entry.partial : entry.backup));
  }

  fs::path Destination(std::size_t index) const { return Installed(Generic(kSteps[index].path)); }

  // A package path of ASCII names as a generic relative path.
  static std::string Generic(const std::wstring& packagePath) {
    std::string generic;
    for (const wchar_t unit : packagePath.substr(2)) generic.push_back(unit == L'\\' ? '/' : static_cast<char>(unit));
    return generic;
  }

  // Step `index` staged: its partial file holds `content`.
  void Staged(std::size_t index, const Bytes& content) {
    fs::create_directories(Side(index, "partial").parent_path());
    WriteWholeFile(Side(index, "partial"), content);
  }

  // Every file staged whole.
  void AllStaged() {
    Staged(0, kNewA);
    Staged(1, kNewB);
    Staged(3, kAdded);
  }

  // Steps moved into place up to `count`, each old file kept under its
  // second name, as the commit leaves them.
  void Moved(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (kSteps[i].kind == StepKind::kTimes) continue;
      if (kSteps[i].replaces) fs::create_hard_link(Destination(i), Side(i, "backup"));
      if (kSteps[i].kind == StepKind::kRemoval) {
        fs::remove(Destination(i));
      } else {
        fs::rename(Side(i, "partial"), Destination(i));
      }
    }
  }

  void WriteJournal(const RecoveryCase& c) {
    applier::JournalWriter journal;
    BeginJournal(journal);
    for (std::size_t i = 0; i < c.stepsListed; ++i) {
      ASSERT_TRUE(journal.AddStep(steps_.EntryOf(steps_.steps()[i])));
      if (i == 3) {
        ASSERT_TRUE(journal.AddFolder(L"n"));
      }
    }
    if (c.sealed == Seal::kYes) {
      ASSERT_TRUE(journal.Seal(static_cast<std::uint32_t>(c.stepsListed)));
    }
  }

  // Begins the journal of the cut run, whose token its side names then carry.
  void BeginJournal(applier::JournalWriter& journal) {
    journalFolder_ = platform::HeldFolder::Open(g_installDir);
    ASSERT_TRUE(journal.Begin(journalFolder_));
    steps_.SetRun(journal.run());
  }

  // Recovers the folder as the next run does, through the folders it holds.
  RecoveryResult Recover(applier::UpdateFault* fault = nullptr) {
    journalFolder_ = platform::HeldFolder();  // the cut run holds nothing any more
    platform::HeldTree tree;
    EXPECT_TRUE(tree.Open(g_installDir));
    return RecoverCutOff(tree, fault);
  }

  fs::path JournalFile() const { return fs::path(install_) / ".quorvane-journal"; }

  platform::HeldFolder journalFolder_;
  // The list only names the cut run's steps here: nothing acts through the tree.
  platform::HeldTree names_;
  applier::StepList steps_{names_, g_installDir, 0};
};

// A tree as it must be: the release or a mix, with the files that are not
// the cut run's left where they were.
std::vector<std::string> WithOthers(std::vector<std::string> tree) {
  tree.push_back("a.txt.quorvane-partial");
  tree.push_back("a.txt.quorvane-partial-0000000100000000");
  std::sort(tree.begin(), tree.end());
  return tree;
}

const std::vector<std::string> kOldRelease = {"a.txt", "d/", "d/b.txt", "gone.txt", "t.txt"};
const std::vector<std::string> kNewRelease = {"a.txt", "d/", "d/b.txt", "n/", "n/new.txt", "t.txt"};

TEST_F(RecoveryTest, EachStateACutLeavesEndsAsARelease) {
  const RecoveryCase cases[] = {
      {"cut while staging: undone", Seal::kNo, 4, [](RecoveryTest& t) {
         t.Staged(0, kNewA);
         t.Staged(1, kShort);
         t.Staged(3, kShort);
       }, RecoveryResult::kRecovered, kOldRelease, false},
      {"cut while staging, the journal's last entries lost: undone by the run's tag", Seal::kNo, 1,
       [](RecoveryTest& t) { t.AllStaged(); }, RecoveryResult::kRecovered,
       // The folder n was made after the last entry that survived: empty, it stays.
       {"a.txt", "d/", "d/b.txt", "gone.txt", "n/", "t.txt"}, false},
      {"sealed, cut before the first move: finished", Seal::kYes, 5, [](RecoveryTest& t) { t.AllStaged(); },
       RecoveryResult::kRecovered, kNewRelease, false},
      {"sealed, cut among the moves: finished", Seal::kYes, 5, [](RecoveryTest& t) {
         t.AllStaged();
         t.Moved(2);
       }, RecoveryResult::kRecovered, kNewRelease, false},
      {"sealed, cut after the last move: second names dropped", Seal::kYes, 5, [](RecoveryTest& t) {
         t.AllStaged();
         t.Moved(5);
       }, RecoveryResult::kRecovered, kNewRelease, false},
      {"sealed, the first destination in the way: left for the next run", Seal::kYes, 5, [](RecoveryTest& t) {
         t.AllStaged();
         fs::remove(t.Destination(0));
         fs::create_directories(t.Destination(0));
       }, RecoveryResult::kFailed, {}, true},
  };
  for (const RecoveryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path release = base_ / "release";
    fs::remove_all(release);
    fs::copy(install_, release, fs::copy_options::recursive);
    WriteJournal(c);
    c.cut(*this);
    const TreeSnapshot cut = SnapshotUnder(install_);
    EXPECT_EQ(Recover(), c.result);
    if (c.journalStays) {
      EXPECT_EQ(SnapshotUnder(install_), cut);
    } else {
      EXPECT_EQ(TreeUnder(install_), WithOthers(c.tree));
      const bool finished = c.tree == kNewRelease;
      EXPECT_EQ(ReadWholeFile(Installed("a.txt")), finished ? kNewA : kOldA);
      EXPECT_EQ(ReadWholeFile(Installed("d/b.txt")), finished ? kNewB : kOldB);
      if (finished) {
        EXPECT_EQ(ReadWholeFile(Installed("n/new.txt")), kAdded);
      }
      EXPECT_EQ(ReadWholeFile(Installed("a.txt.quorvane-partial-0000000100000000")), kTheirs);
    }
    // The next case starts from the release.
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

// Journals that say nothing of side files, or that this program cannot
// explain: the one is removed alone, the others leave everything.
TEST_F(RecoveryTest, AJournalItCannotExplainLeavesEverything) {
  struct Case {
    const char* name;
    Bytes journal;
    RecoveryResult result;
  };
  // A head of another version, with its CRC-32 right.
  Bytes otherVersion = {'Q', 'V', 'J', 'N', 3, 0, 0xcd, 0xab, 0x34, 0x12};
  const std::uint32_t crc = delta_test::CrcOf(otherVersion);
  for (int i = 0; i < 4; ++i) otherVersion.push_back(static_cast<unsigned char>(crc >> (8 * i)));
  const Case cases[] = {
      {"empty: cut before its head reached the disk", {}, RecoveryResult::kRecovered},
      {"a head cut short", {'Q', 'V', 'J'}, RecoveryResult::kRecovered},
      {"another version", otherVersion, RecoveryResult::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(fs::path(install_) / ".quorvane-journal", c.journal);
    Staged(0, kShort);
    const TreeSnapshot before = SnapshotUnder(install_);
    EXPECT_EQ(Recover(), c.result);
    TreeSnapshot expected = before;
    if (c.result == RecoveryResult::kRecovered) expected.erase(".quorvane-journal");
    EXPECT_EQ(SnapshotUnder(install_), expected);
    fs::remove(fs::path(install_) / ".quorvane-journal");
  }
}

// A copy whose base a.txt was moved aside to the copy's partial name, and a
// whole file staged short, cut before the seal. A journal damaged in the
// whole file's entry hides it and the move after it: nothing is removed on
// its word. The unknown side file stops the recovery, named, with nothing
// changed; once the player has moved it away, the copy's partial file is
// taken for the base it may be, and goes back to a.txt, or goes where a.txt
// holds its bytes again, or stays, named, where a.txt holds others.
TEST_F(RecoveryTest, ADamagedJournalNeverLeadsToADeletion) {
  struct Case {
    const char* name;
    bool damaged;
    std::optional<Bytes> sourceNow;  // put at a.txt after the cut
    RecoveryResult second;           // once the unknown side file is gone
  };
  const Case cases[] = {
      {"whole journal: the base goes back", false, std::nullopt, RecoveryResult::kRecovered},
      {"damaged: the base goes back", true, std::nullopt, RecoveryResult::kRecovered},
      {"damaged, a.txt holds its bytes again: the moved file goes", true, kOldA, RecoveryResult::kRecovered},
      {"whole journal, a.txt holds its bytes again: the moved file goes", false, kOldA, RecoveryResult::kRecovered},
      {"damaged, a.txt holds other bytes: both stay, named", true, kTheirs, RecoveryResult::kFailed},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applier::StepList cut(names_, g_installDir, 0);
    std::uint64_t damageAt = 0;
    {
      applier::JournalWriter journal;
      BeginJournal(journal);
      cut.SetRun(journal.run());
      applier::Step copy;
      copy.kind = StepKind::kCopy;
      copy.checked = true;
      copy.content = {kOldA.size(), delta_test::CrcOf(kOldA)};
      ASSERT_TRUE(journal.AddStep(cut.EntryOf(cut.Add(copy, L".\\c.txt", L".\\a.txt"))));
      damageAt = fs::file_size(JournalFile()) + 20;
      applier::Step whole;
      whole.replaces = true;
      ASSERT_TRUE(journal.AddStep(cut.EntryOf(cut.Add(whole, L".\\t.txt"))));
      ASSERT_TRUE(journal.AddMove(0, kNewTimes));
      ASSERT_TRUE(journal.Flush());
    }
    const fs::path moved = Installed(Generic(cut.EntryOf(cut.steps()[0]).partial));
    const fs::path unknown = Installed(Generic(cut.EntryOf(cut.steps()[1]).partial));
    fs::rename(Installed("a.txt"), moved);
    WriteWholeFile(unknown, kShort);
    if (c.sourceNow) WriteWholeFile(Installed("a.txt"), *c.sourceNow);
    if (c.damaged) {
      Bytes journal = ReadWholeFile(JournalFile());
      journal[damageAt] ^= 0x40;
      WriteWholeFile(JournalFile(), journal);
    }
    if (c.damaged) {
      const TreeSnapshot before = SnapshotUnder(install_);
      applier::UpdateFault fault;
      EXPECT_EQ(Recover(&fault), RecoveryResult::kFailed);
      EXPECT_EQ(SnapshotUnder(install_), before);
      EXPECT_EQ(fault.path, L".\\" + unknown.filename().wstring());
      fs::remove(unknown);  // the player's hand
    }
    const TreeSnapshot before = SnapshotUnder(install_);
    applier::UpdateFault fault;
    EXPECT_EQ(Recover(&fault), c.second);
    if (c.second == RecoveryResult::kFailed) {
      EXPECT_EQ(SnapshotUnder(install_), before);
      EXPECT_EQ(fault.path, L".\\" + moved.filename().wstring());
    } else {
      EXPECT_EQ(TreeUnder(install_), WithOthers(kOldRelease));
      EXPECT_EQ(ReadWholeFile(Installed("a.txt")), kOldA);
    }
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

// A journal of the first version, as the program before this one left it
// (its steps without checks, no undo entry), is still read: sealed, it is
// finished.
TEST_F(RecoveryTest, AFirstVersionJournalIsStillFinished) {
  const auto number = [](Bytes& bytes, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i, value >>= 8) bytes.push_back(static_cast<unsigned char>(value & 0xFF));
  };
  const auto text = [&number](Bytes& bytes, const std::wstring& value) {
    number(bytes, value.size(), 2);
    for (const wchar_t unit : value) number(bytes, static_cast<std::uint16_t>(unit), 2);
  };
  // Each entry, or the head, ends in the CRC-32 of its bytes.
  const auto ended = [&number](Bytes bytes) {
    number(bytes, delta_test::CrcOf(bytes), 4);
    return bytes;
  };
  const std::uint32_t run = 0x1234abcd;
  steps_.SetRun(run);
  const applier::JournalStep step = steps_.EntryOf(steps_.steps()[0]);  // the whole file over a.txt
  Bytes head = {'Q', 'V', 'J', 'N'};
  number(head, 1, 2);
  number(head, run, 4);
  Bytes body;
  number(body, static_cast<std::uint8_t>(step.kind), 1);
  number(body, 1, 1);  // a file stood there
  number(body, step.index, 4);
  for (int i = 0; i < 3; ++i) number(body, kNewTimes.lastWrite, 8);
  for (const std::wstring* name : {&step.destination, &step.source, &step.partial, &step.backup}) text(body, *name);
  Bytes entry = {'S'};
  number(entry, body.size(), 4);
  entry.insert(entry.end(), body.begin(), body.end());
  Bytes seal = {'C'};
  number(seal, 4, 4);
  number(seal, 1, 4);
  WriteWholeFile(JournalFile(), Concat({ended(head), ended(entry), ended(seal)}));
  Staged(0, kNewA);
  EXPECT_EQ(Recover(), RecoveryResult::kRecovered);
  EXPECT_EQ(ReadWholeFile(Installed("a.txt")), kNewA);
  EXPECT_EQ(TreeUnder(install_), WithOthers(kOldRelease));
}

TEST_F(RecoveryTest, AStepOutsideTheFolderIsNeverFollowed) {
  applier::JournalWriter journal;
  BeginJournal(journal);
  applier::JournalStep step = steps_.EntryOf(steps_.steps()[0]);
  step.destination = L".\\..\\outside.txt";
  step.partial = applier::SideFileName(step.destination, applier::SideFile::kPartial, {journal.run(), 0});
  ASSERT_TRUE(journal.AddStep(step));
  ASSERT_TRUE(journal.Seal(1));
  WriteWholeFile(base_ / Generic(L".\\" + step.partial.substr(5)), kTheirs);
  WriteWholeFile(base_ / "outside.txt", kOldA);
  const TreeSnapshot before = SnapshotUnder(base_);
  EXPECT_EQ(Recover(), RecoveryResult::kFailed);
  EXPECT_EQ(SnapshotUnder(base_), before);
}

// A folder of the game swapped for a link after the cut: the recovery
// fails rather than finish a step through it.
TEST_F(RecoveryTest, AFolderSwappedForALinkIsNeverFollowed) {
  std::error_code failed;
  fs::create_symlink(base_ / "probe", base_ / "probe-link", failed);
  if (failed) GTEST_SKIP() << "cannot make a symbolic link here: " << failed.message();
  applier::JournalWriter journal;
  BeginJournal(journal);
  for (std::size_t i = 0; i < std::size(kSteps); ++i) ASSERT_TRUE(journal.AddStep(steps_.EntryOf(steps_.steps()[i])));
  ASSERT_TRUE(journal.Seal(static_cast<std::uint32_t>(std::size(kSteps))));
  AllStaged();
  // The outside folder holds what the game's did, partial file included.
  fs::rename(Installed("d"), base_ / "outside");
  fs::create_directory_symlink(base_ / "outside", Installed("d"));
  const TreeSnapshot before = SnapshotUnder(base_ / "outside");
  EXPECT_EQ(Recover(), RecoveryResult::kFailed);
  EXPECT_EQ(SnapshotUnder(base_ / "outside"), before);
  EXPECT_TRUE(fs::exists(JournalFile()));
}

}  // namespace
}  // namespace applier_test
