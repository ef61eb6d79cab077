// The calls of a held folder, one by one: what each does with a plain
// file, a folder, a missing name and a link at the name, on both builds
// (the link cases where the system can make links: not under Wine).
#include "platform/held_folder.h"
#include "platform/held_tree.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <random>
#include <string>

#include "applier_test_fixture.h"
#include "platform/unique_file.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using applier_test::TreeUnder;
using applier_test::WriteWholeFile;

// Copies each char of `text` into a Bytes value, the type ReadWholeFile returns, so expected
// contents compare directly with EXPECT_EQ.
Bytes BytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads 4096-byte chunks until fread returns 0, at the end or on an error; an error is not told
// apart, so it shows up as fewer bytes and fails the comparison that follows.
Bytes ReadStream(std::FILE* stream) {
  Bytes bytes;
  unsigned char buffer[4096];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, stream)) > 0) bytes.insert(bytes.end(), buffer, buffer + read);
  return bytes;
}

// Takes ownership of the stream and is true only if it is open, every byte is written and fclose
// succeeds; `&&` short-circuits, so a null stream from a refused create never reaches fwrite, and
// release() hands the stream to fclose so the UniqueFile no longer owns it.
bool WriteStream(platform::UniqueFile stream, const std::string& text) {
  return stream && std::fwrite(text.data(), 1, text.size(), stream.get()) == text.size() &&
         std::fclose(stream.release()) == 0;
}

// Each test gets a fresh root holding game/file with "old", the empty game/folder and a "target"
// file beside game; game_ holds game, and target lets tests check that nothing reached outside it.
class HeldFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // Two random_device draws in the name keep concurrent runs, or the leftovers of a crashed one,
    // from sharing a root.
    base_ = fs::temp_directory_path() / ("quorvane-held-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(base_ / "game" / "folder");
    WriteWholeFile(In("file"), BytesOf("old"));
    WriteWholeFile(base_ / "target", BytesOf("target"));
    game_ = platform::HeldFolder::Open(ToProgramPath(base_ / "game"));
    // An assert here stops the test body when the game folder cannot be held, so no test runs
    // against an empty game_.
    ASSERT_TRUE(game_.Held());
  }
  void TearDown() override {
    // The folder is released before removal; as TheHeldFolderIsTheOneItActsIn shows, Windows
    // refuses to move a folder while it is held.
    game_ = platform::HeldFolder();
    std::error_code ignored;
    // Gives back the owner write permission that DoesNotReplaceAReadOnlyFile takes away, before
    // the tree is removed; errors are ignored, since the file may already be gone and cleanup must
    // not fail a test.
    fs::permissions(In("file"), fs::perms::owner_write, fs::perm_options::add, ignored);
    fs::remove_all(base_, ignored);
  }

  // `name` may hold '/' to reach deeper, as in "folder/moved"; the result is an ordinary path, not
  // one that goes through game_.
  fs::path In(const std::string& name) const { return base_ / "game" / name; }
  // Makes `name` in the game a symbolic link to `target`; false where the
  // system cannot make one.
  bool MakeLink(const std::string& name, const fs::path& target) const {
    // The error_code overloads report a refused link (for example, a system without the privilege
    // to make one) as false rather than throwing.
    std::error_code failed;
    // A missing target, as for the dangling link, is not a directory, so it gets a plain file
    // link.
    if (fs::is_directory(target)) {
      fs::create_directory_symlink(target, In(name), failed);
    } else {
      fs::create_symlink(target, In(name), failed);
    }
    return !failed;
  }

  fs::path base_;
  platform::HeldFolder game_;
};

TEST_F(HeldFolderTest, CreatesOnlyNewFiles) {
  EXPECT_TRUE(WriteStream(platform::UniqueFile(game_.CreateNewFile(L"new")), "fresh"));
  EXPECT_EQ(ReadWholeFile(In("new")), BytesOf("fresh"));
  // Anything of that name is left as it is.
  for (const wchar_t* taken : {L"new", L"file", L"folder"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(taken)));
    // Each taken name fails: the file made just above, the existing "file" and the folder.
    EXPECT_FALSE(platform::UniqueFile(game_.CreateNewFile(taken)));
  }
  EXPECT_EQ(ReadWholeFile(In("file")), BytesOf("old"));
  EXPECT_TRUE(fs::is_directory(In("folder")));
}

TEST_F(HeldFolderTest, RefusesEveryNameButOne) {
  // A name that leads anywhere but into the folder itself fails every call
  // before it reaches the system.
  for (const wchar_t* name : {L"", L".", L"..", L"folder\\x", L"folder/x", L"..\\target"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
    EXPECT_FALSE(platform::UniqueFile(game_.CreateNewFile(name)));
    EXPECT_FALSE(platform::UniqueFile(game_.OpenForReading(name)));
    EXPECT_FALSE(game_.OpenFolder(name).Held());
    EXPECT_FALSE(game_.MakeFolder(name).Held());
    EXPECT_FALSE(game_.Move(L"file", game_, name, true));
    EXPECT_FALSE(game_.Link(L"file", game_, name));
    EXPECT_FALSE(game_.RemoveFile(name));
    EXPECT_FALSE(game_.LookAt(name));
  }
  // Only the two entries made in SetUp remain, so none of the calls above made or removed
  // anything.
  EXPECT_EQ(TreeUnder(base_ / "game"), (std::vector<std::string>{"file", "folder/"}));
  EXPECT_EQ(ReadWholeFile(base_ / "target"), BytesOf("target"));
}

TEST_F(HeldFolderTest, ReadsPlainFilesOnly) {
  platform::UniqueFile file(game_.OpenForReading(L"file"));
  ASSERT_TRUE(file);
  EXPECT_EQ(ReadStream(file.get()), BytesOf("old"));
  EXPECT_FALSE(platform::UniqueFile(game_.OpenForReading(L"folder")));
  EXPECT_FALSE(platform::UniqueFile(game_.OpenForReading(L"missing")));
}

TEST_F(HeldFolderTest, MovesWithAndWithoutReplacing) {
  // The inner folder shows that a move aimed at "folder" leaves that folder's contents alone.
  fs::create_directories(In("folder/inner"));
  platform::HeldFolder folder = game_.OpenFolder(L"folder");
  ASSERT_TRUE(folder.Held());
  struct Case {
    const char* name;
    const wchar_t* to;
    bool replace;
    bool moves;
  };
  // A replacing move may take a file's name but never a folder's; a move that does not replace
  // succeeds only at a free name.
  const Case cases[] = {
      {"over a file", L"file", true, true},
      {"to a free name", L"free", false, true},
      {"over a file, not replacing", L"file", false, false},
      {"over a folder", L"folder", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written again each round, since a successful move uses up "moved" and may
    // overwrite "file".
    WriteWholeFile(In("file"), BytesOf("old"));
    WriteWholeFile(In("folder/moved"), BytesOf("new"));
    // From a folder to its parent: between two held folders.
    EXPECT_EQ(folder.Move(L"moved", game_, c.to, c.replace), c.moves);
    const std::string to = fs::path(c.to).string();
    EXPECT_EQ(fs::exists(In("folder/moved")), !c.moves);
    if (c.moves) {
      EXPECT_EQ(ReadWholeFile(In(to)), BytesOf("new"));
    }
    // "file" holds "new" only in the first case, where the move replaced it.
    EXPECT_EQ(ReadWholeFile(In("file")), BytesOf(to == "file" && c.moves ? "new" : "old"));
    EXPECT_TRUE(fs::is_directory(In("folder/inner")));
    // Clears what the free-name case left; fs::remove returns false without throwing when nothing
    // is there.
    fs::remove(In("free"));
  }
}

TEST_F(HeldFolderTest, DoesNotReplaceAReadOnlyFile) {
  WriteWholeFile(In("new"), BytesOf("new"));
  // With every write bit gone, OccupantOf turns from kReplaceable (see TellsWhatStandsAtAName) to
  // kInTheWay, and a replacing Move is refused.
  fs::permissions(In("file"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(game_.OccupantOf(L"file"), platform::Occupant::kInTheWay);
  EXPECT_FALSE(game_.Move(L"new", game_, L"file", true));
  EXPECT_EQ(ReadWholeFile(In("file")), BytesOf("old"));
}

TEST_F(HeldFolderTest, TellsWhatStandsAtAName) {
  WriteWholeFile(In("folder/inside"), BytesOf("x"));
  EXPECT_EQ(game_.OccupantOf(L"missing"), platform::Occupant::kNothing);
  EXPECT_EQ(game_.OccupantOf(L"file"), platform::Occupant::kReplaceable);
  EXPECT_EQ(game_.OccupantOf(L"folder"), platform::Occupant::kInTheWay);
  EXPECT_FALSE(game_.LookAt(L"missing"));
  const std::optional<platform::NameInfo> file = game_.LookAt(L"file");
  const std::optional<platform::NameInfo> folder = game_.LookAt(L"folder");
  ASSERT_TRUE(file && folder);
  EXPECT_EQ(file->kind, platform::NameKind::kFile);
  EXPECT_EQ(folder->kind, platform::NameKind::kFolder);
  // The identity from LookAt equals the one IdentityOfName gives for the same path, so the two can
  // be compared across calls.
  EXPECT_EQ(file->identity, platform::IdentityOfName(ToProgramPath(In("file"))));
  EXPECT_EQ(folder->identity, platform::IdentityOfName(ToProgramPath(In("folder"))));
}

TEST_F(HeldFolderTest, LinksASecondNameOfTheSameFile) {
  platform::HeldFolder folder = game_.OpenFolder(L"folder");
  // Link works across two held folders; the new name shares the identity and contents of "file".
  ASSERT_TRUE(game_.Link(L"file", folder, L"second"));
  EXPECT_EQ(folder.LookAt(L"second")->identity, game_.LookAt(L"file")->identity);
  EXPECT_EQ(ReadWholeFile(In("folder/second")), BytesOf("old"));
  // The name is never taken from anything there.
  WriteWholeFile(In("taken"), BytesOf("taken"));
  // An existing file, an existing folder as the new name, and a folder as the source are all
  // refused.
  EXPECT_FALSE(game_.Link(L"file", game_, L"taken"));
  EXPECT_FALSE(game_.Link(L"file", game_, L"folder"));
  EXPECT_FALSE(game_.Link(L"folder", game_, L"free"));
  EXPECT_EQ(ReadWholeFile(In("taken")), BytesOf("taken"));
  EXPECT_FALSE(fs::exists(In("free")));
}

TEST_F(HeldFolderTest, RemovesFilesAndEmptyFoldersOnly) {
  WriteWholeFile(In("folder/inside"), BytesOf("x"));
  fs::create_directory(In("empty"));
  // Each remove call refuses the other kind, a missing name and, for folders, one with contents.
  EXPECT_FALSE(game_.RemoveFile(L"folder"));
  EXPECT_FALSE(game_.RemoveFile(L"missing"));
  EXPECT_FALSE(game_.RemoveEmptyFolder(L"folder"));
  EXPECT_FALSE(game_.RemoveEmptyFolder(L"file"));
  EXPECT_TRUE(game_.RemoveFile(L"file"));
  EXPECT_TRUE(game_.RemoveEmptyFolder(L"empty"));
  EXPECT_EQ(TreeUnder(base_ / "game"), (std::vector<std::string>{"folder/", "folder/inside"}));
}

TEST_F(HeldFolderTest, MakesAndHoldsNewFoldersOnly) {
  // The folder made is held at once, so files can be created in it without opening it again.
  platform::HeldFolder made = game_.MakeFolder(L"made");
  ASSERT_TRUE(made.Held());
  EXPECT_TRUE(WriteStream(platform::UniqueFile(made.CreateNewFile(L"inside")), "in"));
  EXPECT_EQ(ReadWholeFile(In("made/inside")), BytesOf("in"));
  // An existing folder or file is never taken over as new, and OpenFolder opens only folders that
  // exist.
  EXPECT_FALSE(game_.MakeFolder(L"folder").Held());
  EXPECT_FALSE(game_.MakeFolder(L"file").Held());
  EXPECT_FALSE(game_.OpenFolder(L"file").Held());
  EXPECT_FALSE(game_.OpenFolder(L"missing").Held());
  EXPECT_EQ(ReadWholeFile(In("file")), BytesOf("old"));
}

TEST_F(HeldFolderTest, SetsAndReadsTimes) {
  // Odd 100 ns digits, which both systems keep.
  const platform::FileTimes times = {130740581495118894, 130740807436702849, 130740807436702848};
  ASSERT_TRUE(game_.WriteTimes(L"file", times));
  platform::FileTimes read;
  ASSERT_TRUE(game_.ReadTimes(L"file", read));
  // Only lastWrite and lastAccess are compared after the round trip.
  EXPECT_EQ(read.lastWrite, times.lastWrite);
  EXPECT_EQ(read.lastAccess, times.lastAccess);
  EXPECT_FALSE(game_.WriteTimes(L"missing", times));
  EXPECT_FALSE(game_.ReadTimes(L"missing", read));
}

TEST_F(HeldFolderTest, FlushesFilesAndFolders) {
  EXPECT_TRUE(game_.FlushFile(L"file"));
  EXPECT_FALSE(game_.FlushFile(L"missing"));
  EXPECT_FALSE(game_.FlushFile(L"folder"));
  EXPECT_TRUE(game_.Flush());
  // A default-constructed HeldFolder holds nothing, and flushing it fails.
  EXPECT_FALSE(platform::HeldFolder().Flush());
}

TEST_F(HeldFolderTest, TheHeldFolderIsTheOneItActsIn) {
  // Windows refuses to move a held folder; POSIX moves it, and the calls
  // follow the folder, never its old name.
  platform::HeldFolder folder = game_.OpenFolder(L"folder");
  ASSERT_TRUE(folder.Held());
  std::error_code moved;
  // The error_code form of rename lets the refusal on Windows be checked instead of thrown.
  fs::rename(In("folder"), base_ / "moved", moved);
#ifdef _WIN32
  EXPECT_TRUE(moved);
  EXPECT_TRUE(fs::is_directory(In("folder")));
#else
  ASSERT_FALSE(moved);
  // A new folder under the old name catches a call that goes by path: the file must still land in
  // the moved folder.
  fs::create_directory(In("folder"));
  EXPECT_TRUE(WriteStream(platform::UniqueFile(folder.CreateNewFile(L"new")), "new"));
  EXPECT_EQ(ReadWholeFile(base_ / "moved" / "new"), BytesOf("new"));
  EXPECT_FALSE(fs::exists(In("folder/new")));
#endif
}

TEST_F(HeldFolderTest, ATreeHoldsEachFolderOnceAndMakesWhatIsMissing) {
  platform::HeldTree tree;
  ASSERT_TRUE(tree.Open(ToProgramPath(base_ / "game")));
  std::wstring name;
  std::vector<std::wstring> made;
  // FolderOf strips the ".\\" prefix, returns the held folder of the parent, puts the last part in
  // `name` and appends to `made` each folder it had to create, with backslash separators.
  const platform::HeldFolder* deeper = tree.FolderOf(L".\\folder\\new\\deeper\\x.bin", name, &made);
  ASSERT_NE(deeper, nullptr);
  EXPECT_EQ(name, L"x.bin");
  EXPECT_EQ(made, (std::vector<std::wstring>{L"folder\\new", L"folder\\new\\deeper"}));
  EXPECT_TRUE(WriteStream(platform::UniqueFile(deeper->CreateNewFile(name)), "x"));
  EXPECT_EQ(ReadWholeFile(In("folder/new/deeper/x.bin")), BytesOf("x"));
  // Held once, whichever way the path is written.
  EXPECT_EQ(tree.FolderOf(L"folder/new//deeper/y.bin", name, &made), deeper);
  EXPECT_EQ(made.size(), 2u);
  // A bare name resolves to the root folder itself.
  EXPECT_EQ(tree.FolderOf(L"x.bin", name, &made)->LookAt(L"file")->kind, platform::NameKind::kFile);
  // Nothing is made where a file stands, nor where nothing is to be made.
  for (const wchar_t* blocked : {L"file\\x.bin", L"missing\\x.bin", L"..\\x.bin", L"folder\\..\\x.bin"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(blocked)));
    // "missing\\x.bin" alone goes without a list, so its folder is not made and the call fails;
    // the others fail with a list too: a file in the way, or a ".." part.
    EXPECT_EQ(tree.FolderOf(blocked, name, blocked[0] == L'm' ? nullptr : &made), nullptr);
  }
  EXPECT_EQ(made.size(), 2u);
  EXPECT_FALSE(fs::exists(In("missing")));

  // A folder that the tree holds is released before it is removed, with
  // the folders below it, removed or not; they are held again when asked.
  EXPECT_FALSE(tree.RemoveEmptyFolder(L"folder\\new"));
  deeper = tree.FolderOf(L"folder\\new\\deeper\\x.bin", name, nullptr);
  ASSERT_NE(deeper, nullptr);
  EXPECT_TRUE(deeper->RemoveFile(name));
  EXPECT_TRUE(tree.RemoveEmptyFolder(L"folder\\new\\deeper"));
  EXPECT_TRUE(tree.RemoveEmptyFolder(L"folder/new"));
  // With no list, the removed folder is not made again, so the lookup fails.
  EXPECT_EQ(tree.FolderOf(L"folder\\new\\x.bin", name, nullptr), nullptr);
  // The root cannot be removed through its tree.
  EXPECT_FALSE(tree.RemoveEmptyFolder(L"."));
  EXPECT_EQ(TreeUnder(base_ / "game"), (std::vector<std::string>{"file", "folder/"}));
}

#ifndef _WIN32
TEST_F(HeldFolderTest, ATreeHoldsMoreFoldersThanTheSoftDescriptorLimit) {
  // A tree holds a descriptor for each folder; a soft limit (1024 on many
  // systems, 64 here) gives way to the hard one.
  struct rlimit before;
  // Only the soft limit is lowered, to 64, below the 100 folders held; a hard limit under 200
  // leaves too little room, so the test is skipped.
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 200) GTEST_SKIP() << "the hard limit of descriptors is too low here";
  struct rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  constexpr int kFolders = 100;
  for (int i = 0; i < kFolders; ++i) fs::create_directory(In("folder") / std::to_string(i));
  {
    platform::HeldTree tree;
    ASSERT_TRUE(tree.Open(ToProgramPath(base_ / "game")));
    std::wstring name;
    for (int i = 0; i < kFolders; ++i) {
      EXPECT_NE(tree.FolderOf(L"folder\\" + std::to_wstring(i) + L"\\x", name, nullptr), nullptr) << i;
    }
  }
  setrlimit(RLIMIT_NOFILE, &before);
}
#endif

// ---- A link at the name

TEST_F(HeldFolderTest, NeverFollowsALinkAtTheName) {
  // The three links point at a file, a folder and nothing, each outside the game folder.
  fs::create_directory(base_ / "outside");
  if (!MakeLink("to-file", base_ / "target") || !MakeLink("to-folder", base_ / "outside") ||
      !MakeLink("dangling", base_ / "missing")) {
    GTEST_SKIP() << "cannot make symbolic links here";
  }
  // Recorded so the end can prove that setting a link's times left its target's alone.
  const fs::file_time_type targetTime = fs::last_write_time(base_ / "target");
  const platform::FileTimes times = {130740581495118894, 130740807436702849, 130740807436702848};
  for (const wchar_t* link : {L"to-file", L"to-folder", L"dangling"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(link)));
    EXPECT_FALSE(platform::UniqueFile(game_.CreateNewFile(link)));
    EXPECT_FALSE(platform::UniqueFile(game_.OpenForReading(link)));
    EXPECT_FALSE(game_.OpenFolder(link).Held());
    EXPECT_FALSE(game_.MakeFolder(link).Held());
    EXPECT_FALSE(game_.RemoveEmptyFolder(link));
    EXPECT_FALSE(game_.FlushFile(link));
    EXPECT_EQ(game_.LookAt(link)->kind, platform::NameKind::kLink);
    // The link's own times, never its target's.
    EXPECT_TRUE(game_.WriteTimes(link, times));
    platform::FileTimes read;
    EXPECT_TRUE(game_.ReadTimes(link, read));
    EXPECT_EQ(read.lastWrite, times.lastWrite);
    // A second name of the link itself.
    EXPECT_TRUE(game_.Link(link, game_, L"second"));
    EXPECT_EQ(game_.LookAt(L"second")->kind, platform::NameKind::kLink);
    // The second name is removed so the next round can make it again.
    EXPECT_TRUE(game_.RemoveFile(L"second"));
  }
  // Nor is a folder reached, or made, through one.
  platform::HeldTree tree;
  ASSERT_TRUE(tree.Open(ToProgramPath(base_ / "game")));
  std::wstring name;
  std::vector<std::wstring> made;
  // Neither link is followed as a folder, and with `made` empty nothing was created through one.
  EXPECT_EQ(tree.FolderOf(L"to-folder\\x", name, &made), nullptr);
  EXPECT_EQ(tree.FolderOf(L"dangling\\x", name, &made), nullptr);
  EXPECT_TRUE(made.empty());
  EXPECT_FALSE(fs::exists(base_ / "missing"));
  EXPECT_TRUE(fs::is_empty(base_ / "outside"));
  EXPECT_EQ(ReadWholeFile(base_ / "target"), BytesOf("target"));
  EXPECT_EQ(fs::last_write_time(base_ / "target"), targetTime);

  // A file moved over a link replaces the link; removing a link removes it
  // alone.
  WriteWholeFile(In("new"), BytesOf("new"));
  // A link counts as replaceable, so a replacing Move puts the file in its place.
  EXPECT_EQ(game_.OccupantOf(L"to-file"), platform::Occupant::kReplaceable);
  EXPECT_TRUE(game_.Move(L"new", game_, L"to-file", true));
  EXPECT_EQ(game_.LookAt(L"to-file")->kind, platform::NameKind::kFile);
  EXPECT_TRUE(game_.RemoveFile(L"dangling"));
  EXPECT_TRUE(game_.RemoveFile(L"to-folder"));
  // The dangling and folder links are gone, "to-file" is now a plain file, and both targets
  // outside the game are intact.
  EXPECT_EQ(TreeUnder(base_ / "game"), (std::vector<std::string>{"file", "folder/", "to-file"}));
  EXPECT_EQ(ReadWholeFile(base_ / "target"), BytesOf("target"));
  EXPECT_TRUE(fs::is_directory(base_ / "outside"));
}

}  // namespace
