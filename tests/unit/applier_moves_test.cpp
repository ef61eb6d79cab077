// Copies, based deltas and folders inside the update's transaction: every
// base is read as the old release had it, whatever the other records do to
// its path (moves, swaps, chains, a base replaced or removed); a base that
// is not the old release's fails the update with nothing changed and the
// base named; a commit that fails on any move leaves the folder as it was;
// a cut-off update with copies is rolled back or forward from its journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/globals.h"
#include "applier/journal.h"
#include "applier/recovery.h"
#include "applier/step_list.h"
#include "applier/update_fault.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "package/side_file_names.h"
#include "platform/held_tree.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;
using delta_test::BasedDeltaRecord;
using delta_test::CopyRecord;
using delta_test::CrcOf;
using delta_test::FolderRecord;
using delta_test::InstructionsOf;
using delta_test::RemovalRecord;

const Bytes kA = MixedContent(3000, 1);
const Bytes kX = MixedContent(2000, 2);
const Bytes kY = MixedContent(2100, 3);
const Bytes kC1 = MixedContent(1500, 4);
const Bytes kC2 = MixedContent(1600, 5);
// "tex.dat" and the based delta's result.
const Bytes& kOldTex = delta_test::kOldTable;
const Bytes& kNewTex = delta_test::kNewTable;
const Bytes kOnly = {'o', 'n', 'l', 'y'};

package::FileCheck CheckOf(const Bytes& content) { return {content.size(), CrcOf(content)}; }

Bytes Copy(const std::wstring& path, const std::wstring& base, const Bytes& content) {
  return CopyRecord(path, base, CheckOf(content));
}

Bytes Removal(const std::wstring& path, const Bytes& content) { return RemovalRecord(path, CheckOf(content)); }

Bytes TexDelta(const std::wstring& path) {
  return BasedDeltaRecord(path, L".\\tex.dat", CheckOf(kOldTex), CheckOf(kNewTex), InstructionsOf({{40, 10, 0}}));
}

// A folder's files by TreeUnder's names, with their contents; folders map
// to nothing.
using Contents = std::map<std::string, Bytes>;

// The old release every case starts from; built on first use, after the
// tables of other files that it holds.
const Contents& OldRelease() {
  static const Contents release = {{"a.bin", kA},   {"c1", kC1},           {"c2", kC2},   {"old/", {}},
                                   {"old/only.txt", kOnly}, {"tex.dat", kOldTex}, {"x.dat", kX}, {"y.dat", kY}};
  return release;
}

// OldRelease() with `changes`: a path mapped to content, or removed.
Contents OldWith(std::initializer_list<std::pair<const std::string, std::optional<Bytes>>> changes) {
  Contents contents = OldRelease();
  for (const auto& [path, content] : changes) {
    if (content) {
      contents[path] = *content;
    } else {
      contents.erase(path);
    }
  }
  return contents;
}

// The file at `path`, as the system tells one file from another: a moved
// file keeps it, a copy has its own.
platform::FileIdentity IdentityOf(const fs::path& path) {
  const std::optional<platform::FileIdentity> identity = platform::IdentityOfName(ToProgramPath(path));
  EXPECT_TRUE(identity) << path;
  return identity.value_or(platform::FileIdentity{});
}

using Identities = std::map<std::string, std::pair<std::uint64_t, std::uint64_t>>;

// Every file below `root` by TreeUnder's names, with its identity.
Identities IdentitiesUnder(const fs::path& root) {
  Identities identities;
  for (const std::string& path : TreeUnder(root)) {
    if (path.back() == '/') continue;
    const platform::FileIdentity identity = IdentityOf(root / path);
    identities[path] = {identity.volume, identity.index};
  }
  return identities;
}

class ApplierMovesTest : public ApplierTest {
 protected:
  void SetUp() override {
    ApplierTest::SetUp();
    for (const auto& [path, content] : OldRelease()) {
      if (path.back() == '/') {
        fs::create_directories(Installed(path));
      } else {
        WriteWholeFile(Installed(path), content);
      }
    }
    // Times in whole 100 ns steps, set as the program sets them, so that an
    // undo that gives them back is seen exact.
    const platform::FileTime time = 130740807436702848;
    for (const auto& [path, content] : OldRelease()) {
      if (path.back() != '/') {
        ASSERT_TRUE(platform::WriteFileTimes(ToProgramPath(Installed(path)), {time, time, time}));
      }
    }
  }

  Contents InstalledContents() const {
    Contents contents;
    for (const auto& [path, state] : SnapshotUnder(install_)) contents[path] = state.content;
    return contents;
  }

  // Applies `records`; true when the update was committed.
  bool Apply(const Bytes& records, applier::UpdateFault* fault = nullptr) {
    WriteCarrier(Package(records));
    const ApplyRun run = ApplyCarrier();
    if (fault != nullptr) *fault = run.fault;
    return run.committed;
  }

  // A swap of x.dat and y.dat by two copies, cut off once both were
  // staged: its journal, sealed or not, and the partial files. The journal
  // is closed, as the cut-off run's is: Windows keeps a file that someone
  // holds open.
  void WriteCutSwap(platform::HeldTree& tree, applier::StepList& steps, bool sealed) {
    applier::JournalWriter journal;
    ASSERT_TRUE(journal.Begin(tree.Root()));
    steps.SetRun(journal.run());
    const std::pair<const wchar_t*, const wchar_t*> swap[] = {{L".\\x.dat", L".\\y.dat"}, {L".\\y.dat", L".\\x.dat"}};
    const Bytes* contents[] = {&kY, &kX};
    for (std::size_t i = 0; i < 2; ++i) {
      applier::Step step;
      step.kind = applier::StepKind::kCopy;
      step.replaces = true;
      const applier::JournalStep entry = steps.EntryOf(steps.Add(step, swap[i].first, swap[i].second));
      EXPECT_EQ(entry.source, swap[i].second);
      ASSERT_TRUE(journal.AddStep(entry));
      const applier::StepPaths paths = steps.PathsOf(steps.steps()[i]);
      const platform::UniqueFile partial(paths.folder->CreateNewFile(paths.partial));
      ASSERT_TRUE(partial);
      ASSERT_EQ(std::fwrite(contents[i]->data(), 1, contents[i]->size(), partial.get()), contents[i]->size());
    }
    if (sealed) {
      ASSERT_TRUE(journal.Seal(2));
    }
  }
};

// A move, a copy, a swap, a chain, based deltas and folders: each package
// turns the old release into exactly the new one.
TEST_F(ApplierMovesTest, EachPackageTurnsTheOldReleaseIntoTheNewOne) {
  struct Case {
    const char* name;
    Bytes records;
    Contents result;
  };
  const Case cases[] = {
      {"a move to a new folder", Concat({Copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\a.bin", kA)}),
       OldWith({{"a.bin", std::nullopt}, {"moved/", Bytes{}}, {"moved/a.bin", kA}})},
      {"a copy whose source stays", Copy(L".\\b.bin", L".\\a.bin", kA), OldWith({{"b.bin", kA}})},
      {"a swap", Concat({Copy(L".\\x.dat", L".\\y.dat", kY), Copy(L".\\y.dat", L".\\x.dat", kX)}),
       OldWith({{"x.dat", kY}, {"y.dat", kX}})},
      {"a chain", Concat({Copy(L".\\c2", L".\\c1", kC1), Copy(L".\\c3", L".\\c2", kC2), Removal(L".\\c1", kC1)}),
       OldWith({{"c1", std::nullopt}, {"c2", kC1}, {"c3", kC2}})},
      {"a based delta whose base is removed", Concat({TexDelta(L".\\art\\tex.dat"), Removal(L".\\tex.dat", kOldTex)}),
       OldWith({{"tex.dat", std::nullopt}, {"art/", Bytes{}}, {"art/tex.dat", kNewTex}})},
      {"a base replaced by an earlier record", Concat({FileRecordOf(L".\\tex.dat", kOnly), TexDelta(L".\\t2.dat"),
                                                       Copy(L".\\a2.bin", L".\\a.bin", kA),
                                                       FileRecordOf(L".\\a.bin", kOnly)}),
       OldWith({{"tex.dat", kOnly}, {"t2.dat", kNewTex}, {"a2.bin", kA}, {"a.bin", kOnly}})},
      {"new empty folders, and one the removals empty kept",
       Concat({FolderRecord(L".\\saves\\2026"), Removal(L".\\old\\only.txt", kOnly), FolderRecord(L".\\old")}),
       OldWith({{"old/only.txt", std::nullopt}, {"saves/", Bytes{}}, {"saves/2026/", Bytes{}}})},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    applier::UpdateFault fault;
    EXPECT_TRUE(Apply(c.records, &fault));
    EXPECT_EQ(fault.kind, applier::FaultKind::kNone);
    EXPECT_EQ(InstalledContents(), c.result);
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

// A folder that is not the old release: the update fails before anything
// is replaced, naming the base that differs, and leaves every file and time
// as it found them.
TEST_F(ApplierMovesTest, ABaseThatIsNotTheOldReleasesFailsWithNothingChanged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& install)> change;
    applier::FaultKind fault;
    const wchar_t* path;
  };
  const Bytes records = Concat({Copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\a.bin", kA),
                                Copy(L".\\x.dat", L".\\y.dat", kY), Copy(L".\\y.dat", L".\\x.dat", kX),
                                TexDelta(L".\\art\\tex.dat"), Removal(L".\\tex.dat", kOldTex),
                                FolderRecord(L".\\saves")});
  const Case cases[] = {
      {"a moved file's source altered", [](const fs::path& in) { WriteWholeFile(in / "a.bin", kOnly); },
       applier::FaultKind::kBaseSizeDiffers, L".\\a.bin"},
      {"a swapped file altered in place",
       [](const fs::path& in) {
         Bytes altered = kX;
         altered[100] ^= 1;
         WriteWholeFile(in / "x.dat", altered);
       },
       applier::FaultKind::kBaseContentDiffers, L".\\x.dat"},
      // The destination neither the result nor the base: the base is needed.
      {"a moved file's source gone, its destination another file",
       [](const fs::path& in) {
         fs::create_directories(in / "moved");
         fs::rename(in / "a.bin", in / "moved/a.bin");
         WriteWholeFile(in / "moved/a.bin", kOnly);
       },
       applier::FaultKind::kBaseMissing, L".\\a.bin"},
      {"a based delta's base missing", [](const fs::path& in) { fs::remove(in / "tex.dat"); },
       applier::FaultKind::kBaseMissing, L".\\tex.dat"},
      {"a file where a folder is to be made", [](const fs::path& in) { WriteWholeFile(in / "saves", kOnly); },
       applier::FaultKind::kCannotStage, L".\\saves"},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change(install_);
    const TreeSnapshot before = SnapshotUnder(install_);
    applier::UpdateFault fault;
    EXPECT_FALSE(Apply(records, &fault));
    EXPECT_EQ(fault.kind, c.fault);
    EXPECT_EQ(fault.path, c.path);
    EXPECT_EQ(SnapshotUnder(install_), before);
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

// A copy or a based delta whose destination holds its result already is
// done, whatever became of its base: a rerun of a completed patch, or a
// folder that a cut-off update or the player left part done, completes,
// and a completed one is left as it is, times included.
TEST_F(ApplierMovesTest, ADestinationThatHoldsItsResultIsDoneWhateverItsBase) {
  struct Case {
    const char* name;
    // Brings the old release to the state the rerun finds; none for a
    // completed patch, which the rerun must leave exactly as it is.
    std::function<void(const fs::path& install)> change;
  };
  const Bytes records = Concat({Copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\a.bin", kA),
                                Copy(L".\\x.dat", L".\\y.dat", kY), Copy(L".\\y.dat", L".\\x.dat", kX),
                                TexDelta(L".\\art\\tex.dat"), Removal(L".\\tex.dat", kOldTex)});
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  ASSERT_TRUE(Apply(records));
  const Contents result = InstalledContents();
  const Case cases[] = {
      {"the patch completed", nullptr},
      {"a file moved by hand, its source gone",
       [](const fs::path& in) {
         fs::create_directories(in / "moved");
         fs::rename(in / "a.bin", in / "moved/a.bin");
       }},
      {"a swap done, each base now the other's file",
       [](const fs::path& in) {
         fs::rename(in / "x.dat", in / "swap");
         fs::rename(in / "y.dat", in / "x.dat");
         fs::rename(in / "swap", in / "y.dat");
       }},
      {"a based delta's result in place, its base gone",
       [](const fs::path& in) {
         fs::create_directories(in / "art");
         WriteWholeFile(in / "art/tex.dat", kNewTex);
         fs::remove(in / "tex.dat");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.change) {
      fs::remove_all(install_);
      fs::copy(release, install_, fs::copy_options::recursive);
      c.change(install_);
    }
    const TreeSnapshot before = SnapshotUnder(install_);
    applier::UpdateFault fault;
    EXPECT_TRUE(Apply(records, &fault));
    EXPECT_EQ(fault.kind, applier::FaultKind::kNone);
    EXPECT_EQ(InstalledContents(), result);
    if (!c.change) {
      EXPECT_EQ(SnapshotUnder(install_), before);
    }
  }
}

// A base that the update replaces or removes is moved, once: its file is
// the new one at the copy's path, with the record's times; every other
// copy of it, and every base the update keeps, is copied. A base and a
// destination are matched as the same file, never by a name alone.
TEST_F(ApplierMovesTest, EachBaseTheUpdateDoesNotKeepIsMovedTheOthersCopied) {
  constexpr platform::FileTimes kTimes = {130740807436702849, 130740807436702849, 130740807436702849};
  const auto copy = [&](const std::wstring& path, const std::wstring& base, const Bytes& content) {
    return CopyRecord(path, base, CheckOf(content), kTimes);
  };
  struct Case {
    const char* name;
    Bytes records;
    Contents result;
    std::vector<std::pair<std::string, std::string>> moved;   // destination, base: one file
    std::vector<std::pair<std::string, std::string>> copied;  // destination, base: two files
    // Makes the old release's folder what the case needs; false when this
    // system cannot, and the case is passed over.
    std::function<bool(const fs::path& install)> prepare;
  };
  const Case cases[] = {
      {"a swap", Concat({copy(L".\\x.dat", L".\\y.dat", kY), copy(L".\\y.dat", L".\\x.dat", kX)}),
       OldWith({{"x.dat", kY}, {"y.dat", kX}}), {{"x.dat", "y.dat"}, {"y.dat", "x.dat"}}, {}, nullptr},
      {"a chain", Concat({copy(L".\\c2", L".\\c1", kC1), copy(L".\\c3", L".\\c2", kC2), Removal(L".\\c1", kC1)}),
       OldWith({{"c1", std::nullopt}, {"c2", kC1}, {"c3", kC2}}), {{"c2", "c1"}, {"c3", "c2"}}, {}, nullptr},
      {"a move and a copy of one base",
       Concat({copy(L".\\moved\\a.bin", L".\\a.bin", kA), copy(L".\\b.bin", L".\\a.bin", kA), Removal(L".\\a.bin", kA)}),
       OldWith({{"a.bin", std::nullopt}, {"moved/", Bytes{}}, {"moved/a.bin", kA}, {"b.bin", kA}}),
       {{"moved/a.bin", "a.bin"}}, {{"b.bin", "a.bin"}}, nullptr},
      {"a move whose base a based delta reads too",
       Concat({TexDelta(L".\\art\\tex.dat"), copy(L".\\keep\\tex.dat", L".\\tex.dat", kOldTex),
               Removal(L".\\tex.dat", kOldTex)}),
       OldWith({{"tex.dat", std::nullopt}, {"art/", Bytes{}}, {"art/tex.dat", kNewTex}, {"keep/", Bytes{}},
                {"keep/tex.dat", kOldTex}}),
       {{"keep/tex.dat", "tex.dat"}}, {}, nullptr},
      {"a base given its own new version after the copy",
       Concat({copy(L".\\a2.bin", L".\\a.bin", kA), FileRecordOf(L".\\a.bin", kOnly)}),
       OldWith({{"a2.bin", kA}, {"a.bin", kOnly}}), {{"a2.bin", "a.bin"}}, {}, nullptr},
      {"a base the update keeps", copy(L".\\b.bin", L".\\a.bin", kA), OldWith({{"b.bin", kA}}), {},
       {{"b.bin", "a.bin"}}, nullptr},
      // The removed name is another name of the base's file: the base's
      // own name stays.
      {"a base whose file a removed name links to",
       Concat({copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\h.bin", kA)}),
       OldWith({{"moved/", Bytes{}}, {"moved/a.bin", kA}}), {}, {{"moved/a.bin", "a.bin"}},
       [](const fs::path& install) {
         std::error_code failed;
         fs::create_hard_link(install / "a.bin", install / "h.bin", failed);
         return !failed;
       }},
      // Where names differ in letter case only, another file of the
      // removed name is no reason to move the base.
      {"a removed file whose name differs from the base's in letter case",
       Concat({copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\A.bin", kOnly)}),
       OldWith({{"moved/", Bytes{}}, {"moved/a.bin", kA}}), {}, {{"moved/a.bin", "a.bin"}},
       [](const fs::path& install) {
         WriteWholeFile(install / "A.bin", kOnly);
         return ReadWholeFile(install / "a.bin") == kA;  // two files: the folder tells case apart
       }},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
    if (c.prepare && !c.prepare(install_)) continue;
    const Identities before = IdentitiesUnder(install_);
    applier::UpdateFault fault;
    EXPECT_TRUE(Apply(c.records, &fault));
    EXPECT_EQ(fault.kind, applier::FaultKind::kNone);
    EXPECT_EQ(InstalledContents(), c.result);
    const Identities after = IdentitiesUnder(install_);
    for (const auto& [destination, base] : c.moved) {
      EXPECT_EQ(after.at(destination), before.at(base)) << destination << " is not " << base << " moved";
      platform::FileTimes times;
      ASSERT_TRUE(platform::ReadFileTimes(ToProgramPath(Installed(destination)), times));
      EXPECT_EQ(times.lastWrite, kTimes.lastWrite) << destination;
    }
    for (const auto& [destination, base] : c.copied) {
      EXPECT_NE(after.at(destination), before.at(base)) << destination << " is " << base << " moved";
    }
  }
}

// Whichever move of the update fails, a base's rename at the end of
// staging or a move of the commit, the undo brings back every file, moved,
// swapped, removed or replaced, as the very file it was, with its times,
// and removes what the update made.
TEST_F(ApplierMovesTest, EveryFailingMoveLeavesTheFolderAsItWas) {
  const Bytes records = Concat({Copy(L".\\moved\\a.bin", L".\\a.bin", kA), Copy(L".\\b.bin", L".\\a.bin", kA),
                                Removal(L".\\a.bin", kA), Copy(L".\\x.dat", L".\\y.dat", kY),
                                Copy(L".\\y.dat", L".\\x.dat", kX), Copy(L".\\c2", L".\\c1", kC1),
                                Copy(L".\\c3", L".\\c2", kC2), TexDelta(L".\\art\\tex.dat"), FolderRecord(L".\\saves")});
  // Four bases renamed (a.bin, x.dat, y.dat and c2; c1 stays, and is
  // copied), then seven partial files moved over their destinations.
  constexpr unsigned kMoves = 11;
  const TreeSnapshot before = SnapshotUnder(install_);
  const Identities identities = IdentitiesUnder(install_);
  unsigned failing = 1;
  for (;; ++failing) {
    SCOPED_TRACE(testing::Message() << "move " << failing << " fails");
    platform::FailNthMoveForTesting(failing);
    if (Apply(records)) break;  // no move left to fail
    EXPECT_EQ(SnapshotUnder(install_), before);
    EXPECT_EQ(IdentitiesUnder(install_), identities);
    if (failing > kMoves) break;
  }
  platform::FailNthMoveForTesting(0);
  EXPECT_EQ(failing, kMoves + 1);
  EXPECT_EQ(InstalledContents(),
            OldWith({{"a.bin", std::nullopt}, {"moved/", Bytes{}}, {"moved/a.bin", kA}, {"b.bin", kA}, {"x.dat", kY},
                     {"y.dat", kX}, {"c2", kC1}, {"c3", kC2}, {"art/", Bytes{}}, {"art/tex.dat", kNewTex},
                     {"saves/", Bytes{}}}));
}

// A swap cut off after its journal: before the seal the next run undoes it,
// after the seal it finishes it, whether the cut came before the first
// move or between the two; the journal names each copy's base.
TEST_F(ApplierMovesTest, ACutOffSwapIsUndoneOrFinishedFromItsJournal) {
  struct Case {
    const char* name;
    bool sealed;
    std::size_t moved;  // copies moved over their destinations before the cut
    bool finished;
  };
  const Case cases[] = {
      {"cut while staging", false, 0, false},
      {"sealed, cut before the first move", true, 0, true},
      {"sealed, cut between the moves", true, 1, true},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cut run's folders, released before the next run recovers.
    platform::HeldTree cutRun;
    ASSERT_TRUE(cutRun.Open(g_installDir));
    applier::StepList steps(cutRun, g_installDir, 0);
    WriteCutSwap(cutRun, steps, c.sealed);
    for (std::size_t i = 0; i < c.moved; ++i) {
      const applier::StepPaths paths = steps.PathsOf(steps.steps()[i]);
      ASSERT_TRUE(paths.folder->Link(paths.destination, *paths.folder, paths.backup));
      ASSERT_TRUE(paths.folder->Move(paths.partial, *paths.folder, paths.destination, true));
    }
    cutRun.Release();
    platform::HeldTree nextRun;
    ASSERT_TRUE(nextRun.Open(g_installDir));
    EXPECT_EQ(RecoverCutOff(nextRun), applier::RecoveryResult::kRecovered);
    nextRun.Release();
    EXPECT_EQ(InstalledContents(), c.finished ? OldWith({{"x.dat", kY}, {"y.dat", kX}}) : OldRelease());
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

// A move cut off: the journal names the copy, the removal of its base, and
// the move, made durable before the base was renamed to the copy's partial
// name. Before the seal the next run renames the base back, if its name is
// free and the base was renamed at all; after it, finishes the move; a
// state it cannot explain it leaves, with the journal.
TEST_F(ApplierMovesTest, ACutOffMoveIsUndoneOrFinishedFromItsJournal) {
  struct Case {
    const char* name;
    bool sealed;
    bool renamed;      // the base was renamed before the cut
    bool sourceTaken;  // another file took the base's name since
    std::uint32_t moveOf;  // the step the journal's move names
    applier::RecoveryResult result;
  };
  using applier::RecoveryResult;
  const Case cases[] = {
      {"cut before the rename: nothing to put back", false, false, false, 0, RecoveryResult::kRecovered},
      {"cut after the rename: renamed back", false, true, false, 0, RecoveryResult::kRecovered},
      {"cut after the rename, the base's name taken since: left", false, true, true, 0, RecoveryResult::kFailed},
      {"sealed: moved into place", true, true, false, 0, RecoveryResult::kRecovered},
      {"a move named for a removal: refused", false, true, false, 1, RecoveryResult::kFailed},
  };
  const fs::path release = base_ / "release";
  fs::copy(install_, release, fs::copy_options::recursive);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::FileIdentity base = IdentityOf(Installed("a.bin"));
    {
      // The cut run, whose folders and journal are released before the next run.
      platform::HeldTree cutRun;
      ASSERT_TRUE(cutRun.Open(g_installDir));
      applier::StepList steps(cutRun, g_installDir, 0);
      applier::JournalWriter journal;
      ASSERT_TRUE(journal.Begin(cutRun.Root()));
      steps.SetRun(journal.run());
      applier::Step copy;
      copy.kind = applier::StepKind::kCopy;
      ASSERT_TRUE(journal.AddStep(steps.EntryOf(steps.Add(copy, L".\\moved\\a.bin", L".\\a.bin"))));
      applier::Step removal;
      removal.kind = applier::StepKind::kRemoval;
      removal.replaces = true;
      ASSERT_TRUE(journal.AddStep(steps.EntryOf(steps.Add(removal, L".\\a.bin"))));
      fs::create_directories(Installed("moved"));
      ASSERT_TRUE(journal.AddFolder(L"moved"));
      ASSERT_TRUE(journal.AddMove(c.moveOf, {}));
      ASSERT_TRUE(journal.Flush());
      if (c.renamed) {
        const applier::StepPaths paths = steps.PathsOf(steps.steps()[0]);
        fs::rename(Installed("a.bin"), Installed("moved") / paths.partial);
      }
      if (c.sourceTaken) WriteWholeFile(Installed("a.bin"), kOnly);
      if (c.sealed) {
        ASSERT_TRUE(journal.Seal(2));
      }
    }
    const TreeSnapshot cut = SnapshotUnder(install_);
    platform::HeldTree nextRun;
    ASSERT_TRUE(nextRun.Open(g_installDir));
    EXPECT_EQ(RecoverCutOff(nextRun), c.result);
    nextRun.Release();
    if (c.result == RecoveryResult::kFailed) {
      EXPECT_EQ(SnapshotUnder(install_), cut);
    } else if (c.sealed) {
      EXPECT_EQ(InstalledContents(), OldWith({{"a.bin", std::nullopt}, {"moved/", Bytes{}}, {"moved/a.bin", kA}}));
      EXPECT_EQ(IdentityOf(Installed("moved/a.bin")), base);
    } else {
      EXPECT_EQ(InstalledContents(), OldRelease());
      EXPECT_EQ(IdentityOf(Installed("a.bin")), base);
    }
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

}  // namespace
}  // namespace applier_test
