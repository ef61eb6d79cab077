// A folder of the game swapped for a link to an outside folder, in which
// files wait under the update's side names, at every moment of an update's
// calls through held folders: before each call in turn, as another program
// could. Nothing outside is written, removed, renamed or given other times;
// each call fails, or acts in the folder that was held, wherever it went.
// Windows moves no folder that is held, so there the swap fails from the
// moment the folder is held; Wine cannot make links, so under Wine the
// swap is the move alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "applier_test_fixture.h"
#include "platform/held_folder.h"
#include "platform/held_tree.h"
#include "platform/unique_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using applier_test::SnapshotUnder;
using applier_test::TreeUnder;
using applier_test::WriteWholeFile;
using platform::HeldFolder;
using platform::HeldTree;

const platform::FileTimes kTimes = {130740581495118894, 130740807436702849, 130740807436702848};

// The swap, made by the hook before the n-th call.
fs::path g_base;
bool g_linksCanBeMade = false;
unsigned g_calls = 0;
unsigned g_swapBeforeCall = 0;  // 0: no swap
unsigned g_callsToHoldData = 0;  // the calls made once "data" was held
bool g_moved = false;            // the swap moved "data" away

void SwapBeforeTheNthCall() {
  if (++g_calls != g_swapBeforeCall) return;
  std::error_code refused;
  fs::rename(g_base / "game" / "data", g_base / "moved", refused);
  g_moved = !refused;
  if (g_moved && g_linksCanBeMade) fs::create_directory_symlink(g_base / "outside", g_base / "game" / "data");
}

Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

bool Write(std::FILE* created, const std::string& text) {
  platform::UniqueFile stream(created);
  return stream && std::fwrite(text.data(), 1, text.size(), stream.get()) == text.size() &&
         std::fclose(stream.release()) == 0;
}

// The folders of an update of data\a.txt (a delta: its old file is read),
// data\new\d.txt (a whole file in a folder that the update makes) and
// data\sub\c.txt (a removal, which leaves its folder empty), staged and
// moved into place as the update does. True when every call succeeded.
struct Staged {
  const HeldFolder* data = nullptr;
  const HeldFolder* fresh = nullptr;
  const HeldFolder* sub = nullptr;
};

bool StageAndMove(HeldTree& tree, Staged& staged) {
  std::wstring name;
  std::vector<std::wstring> made;
  staged.data = tree.FolderOf(L"data\\a.txt", name, &made);
  g_callsToHoldData = g_calls;
  if (staged.data == nullptr) return false;
  const HeldFolder& data = *staged.data;
  bool ok = true;
  {
    platform::UniqueFile old(data.OpenForReading(L"a.txt"));
    ok = ok && old && std::fgetc(old.get()) == 'o';
  }
  ok = Write(data.CreateNewFile(L"a.txt.quorvane-partial"), "new a") && ok;
  staged.fresh = tree.FolderOf(L".\\data\\new\\d.txt", name, &made);
  staged.sub = tree.FolderOf(L"data\\sub\\c.txt", name, &made);
  if (staged.fresh == nullptr || staged.sub == nullptr) return false;
  const HeldFolder& fresh = *staged.fresh;
  const HeldFolder& sub = *staged.sub;
  ok = Write(fresh.CreateNewFile(L"d.txt.quorvane-partial"), "new d") && ok;
  ok = sub.LookAt(L"c.txt").has_value() && ok;
  ok = data.OccupantOf(L"a.txt") == platform::Occupant::kReplaceable && ok;
  ok = data.FlushFile(L"a.txt.quorvane-partial") && fresh.FlushFile(L"d.txt.quorvane-partial") && ok;
  ok = data.Link(L"a.txt", data, L"a.txt.quorvane-backup") && ok;
  ok = data.Move(L"a.txt.quorvane-partial", data, L"a.txt", true) && ok;
  ok = data.WriteTimes(L"a.txt", kTimes) && ok;
  ok = fresh.Move(L"d.txt.quorvane-partial", fresh, L"d.txt", false) && ok;
  ok = fresh.WriteTimes(L"d.txt", kTimes) && ok;
  ok = sub.Link(L"c.txt", sub, L"c.txt.quorvane-backup") && ok;
  ok = sub.RemoveFile(L"c.txt") && ok;
  return made == std::vector<std::wstring>{L"data\\new"} && ok;
}

// The whole update: staged, moved, its second names dropped and the
// emptied folder removed. (Flushing a folder names nothing that a link
// could stand for.)
bool Commit(HeldTree& tree) {
  Staged staged;
  bool ok = StageAndMove(tree, staged);
  if (staged.sub == nullptr) return false;
  ok = staged.data->RemoveFile(L"a.txt.quorvane-backup") && ok;
  ok = staged.sub->RemoveFile(L"c.txt.quorvane-backup") && ok;
  return tree.RemoveEmptyFolder(L"data\\sub") && ok;
}

// The update undone after its moves: every file back, the made folder gone.
bool Undo(HeldTree& tree) {
  Staged staged;
  bool ok = StageAndMove(tree, staged);
  if (staged.sub == nullptr) return false;
  const HeldFolder& data = *staged.data;
  platform::FileTimes times;
  ok = data.LookAt(L"a.txt").has_value() && data.ReadTimes(L"a.txt.quorvane-backup", times) && ok;
  ok = data.Move(L"a.txt.quorvane-backup", data, L"a.txt", true) && data.WriteTimes(L"a.txt", times) && ok;
  ok = staged.fresh->RemoveFile(L"d.txt") && ok;
  ok = staged.sub->Move(L"c.txt.quorvane-backup", *staged.sub, L"c.txt", false) && ok;
  return tree.RemoveEmptyFolder(L"data\\new") && ok;
}

// Every name below `root` with each file's content.
std::map<std::string, Bytes> ContentUnder(const fs::path& root) {
  std::map<std::string, Bytes> content;
  for (const std::string& entry : TreeUnder(root)) {
    content[entry] = entry.back() == '/' ? Bytes() : ReadWholeFile(root / entry);
  }
  return content;
}

class FolderSwappedForLinkTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    g_base = fs::temp_directory_path() / ("quorvane-swap-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(g_base);
    std::error_code failed;
    fs::create_directory_symlink(g_base, g_base / "probe", failed);
    g_linksCanBeMade = !failed;
  }
  void TearDown() override {
    platform::BeforeEachFolderCallForTesting(nullptr);
    std::error_code ignored;
    fs::remove_all(g_base, ignored);
  }

  // The game as it is before each run, and the outside folder with a file
  // under every name the update uses, side names included.
  static void MakeGameAndOutside() {
    std::error_code ignored;
    for (const char* folder : {"game", "moved", "outside"}) fs::remove_all(g_base / folder, ignored);
    fs::create_directories(g_base / "game" / "data" / "sub");
    WriteWholeFile(g_base / "game" / "data" / "a.txt", BytesOf("old a"));
    WriteWholeFile(g_base / "game" / "data" / "b.txt", BytesOf("old b"));
    WriteWholeFile(g_base / "game" / "data" / "sub" / "c.txt", BytesOf("old c"));
    fs::create_directory(g_base / "outside");
    if (!g_linksCanBeMade) return;  // nothing can lead there
    for (const char* folder : {"outside/new", "outside/sub"}) fs::create_directories(g_base / folder);
    for (const char* file : {"a.txt", "a.txt.quorvane-partial", "a.txt.quorvane-backup", "b.txt",
                             "new/d.txt", "new/d.txt.quorvane-partial", "sub/c.txt", "sub/c.txt.quorvane-backup"}) {
      WriteWholeFile(g_base / "outside" / file, BytesOf(std::string("planted ") + file));
    }
  }

  // Runs `update` with the swap before the n-th call (none for 0); true
  // when every call succeeded.
  static bool Run(bool (*update)(HeldTree&), unsigned swapBeforeCall) {
    g_calls = 0;
    g_swapBeforeCall = swapBeforeCall;
    g_moved = false;
    platform::BeforeEachFolderCallForTesting(SwapBeforeTheNthCall);
    HeldTree tree;
    const bool ok = tree.Open(ToProgramPath(g_base / "game")) && update(tree);
    tree.Release();
    platform::BeforeEachFolderCallForTesting(nullptr);
    return ok;
  }
};

TEST_F(FolderSwappedForLinkTest, NothingOutsideIsTouchedAtAnyCall) {
  struct Case {
    const char* name;
    bool (*update)(HeldTree&);
    std::map<std::string, Bytes> result;  // the game's data folder afterwards
  };
  const Case cases[] = {
      {"commit", Commit,
       {{"a.txt", BytesOf("new a")}, {"b.txt", BytesOf("old b")}, {"new/", {}}, {"new/d.txt", BytesOf("new d")}}},
      {"undo", Undo, {{"a.txt", BytesOf("old a")}, {"b.txt", BytesOf("old b")}, {"sub/", {}}, {"sub/c.txt", BytesOf("old c")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeGameAndOutside();
    const std::map<std::string, Bytes> before = ContentUnder(g_base / "game" / "data");
    ASSERT_TRUE(Run(c.update, 0));
    EXPECT_EQ(ContentUnder(g_base / "game" / "data"), c.result);
    const unsigned calls = g_calls;
    const unsigned callsToHoldData = g_callsToHoldData;
    for (unsigned swapBefore = 1; swapBefore <= calls; ++swapBefore) {
      SCOPED_TRACE("the folder swapped before call " + std::to_string(swapBefore) + " of " + std::to_string(calls));
      MakeGameAndOutside();
      const applier_test::TreeSnapshot outside = SnapshotUnder(g_base / "outside");
      const bool ok = Run(c.update, swapBefore);
      const bool heldFirst = swapBefore > callsToHoldData;
#ifdef _WIN32
      EXPECT_EQ(g_moved, !heldFirst);
#else
      ASSERT_TRUE(g_moved);
#endif
      EXPECT_EQ(SnapshotUnder(g_base / "outside"), outside);
      // Swapped before it was held, the folder is never reached; after,
      // every call acts in it, wherever it is.
      EXPECT_EQ(ok, heldFirst);
      EXPECT_EQ(ContentUnder(g_moved ? g_base / "moved" : g_base / "game" / "data"), heldFirst ? c.result : before);
    }
  }
}

}  // namespace
