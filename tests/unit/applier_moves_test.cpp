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

// Whichever move of the commit fails, the undo brings back every file,
// moved, swapped, removed or replaced, with its times, and removes what the
// update made.
TEST_F(ApplierMovesTest, EveryFailingMoveLeavesTheFolderAsItWas) {
  const Bytes records = Concat({Copy(L".\\moved\\a.bin", L".\\a.bin", kA), Removal(L".\\a.bin", kA),
                                Copy(L".\\x.dat", L".\\y.dat", kY), Copy(L".\\y.dat", L".\\x.dat", kX),
                                Copy(L".\\c2", L".\\c1", kC1), Copy(L".\\c3", L".\\c2", kC2),
                                TexDelta(L".\\art\\tex.dat"), FolderRecord(L".\\saves")});
  constexpr unsigned kMoves = 6;  // one per copy or delta
  const TreeSnapshot before = SnapshotUnder(install_);
  for (unsigned failing = 1; failing <= kMoves; ++failing) {
    SCOPED_TRACE(testing::Message() << "move " << failing << " fails");
    platform::FailNthMoveForTesting(failing);
    EXPECT_FALSE(Apply(records));
    EXPECT_EQ(SnapshotUnder(install_), before);
  }
  platform::FailNthMoveForTesting(0);
  EXPECT_TRUE(Apply(records));
  EXPECT_EQ(InstalledContents(),
            OldWith({{"a.bin", std::nullopt}, {"moved/", Bytes{}}, {"moved/a.bin", kA}, {"x.dat", kY}, {"y.dat", kX},
                     {"c2", kC1}, {"c3", kC2}, {"art/", Bytes{}}, {"art/tex.dat", kNewTex}, {"saves/", Bytes{}}}));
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
    EXPECT_EQ(applier::RecoverCutOffUpdate(nextRun, g_installDir), applier::RecoveryResult::kRecovered);
    nextRun.Release();
    EXPECT_EQ(InstalledContents(), c.finished ? OldWith({{"x.dat", kY}, {"y.dat", kX}}) : OldRelease());
    fs::remove_all(install_);
    fs::copy(release, install_, fs::copy_options::recursive);
  }
}

}  // namespace
}  // namespace applier_test
