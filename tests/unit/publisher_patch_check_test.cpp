// --check tells whether a patch of deltas and removals would apply to a game
// folder, names the first file that is not the release the patch was made
// from and how, and changes nothing in the folder either way.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "applier/journal.h"
#include "applier_test_fixture.h"
#include "delta/delta_record.h"
#include "delta_test_records.h"
#include "platform/held_folder.h"
#include "publisher/patch_check.h"

namespace applier_test {
namespace {

namespace fs = std::filesystem;

// One way a game folder can differ from the release the patch was made from, the text the check
// must print for it, and whether the check must pass.
struct CheckCase {
  const char* name;
  std::function<void(const fs::path& game)> change;  // from the release the patch was made from
  const char* result;  // found in the output line on success, in the error line on failure
  // The value CheckPatch must return; it also picks where `result` is looked for: the output
  // stream when true, the error stream when false.
  bool applies;
};

class PublisherPatchCheckTest : public ApplierTest {
 protected:
  // The install holds the old release: a 20000-byte table and a three-byte file to drop. The patch
  // changes one bit of the table at 3000, removes the dropped file and adds new.txt, so a check
  // can fail on a delta's base or on a removal's file.
  void SetUp() override {
    ApplierTest::SetUp();
    oldTable_ = MixedContent(20000, 5);
    newTable_ = oldTable_;
    newTable_[3000] ^= 0x10;
    fs::create_directories(Installed("data"));
    WriteWholeFile(Installed("data/table.dat"), oldTable_);
    WriteWholeFile(Installed("data/dropped.dat"), {'o', 'l', 'd'});
    Bytes records;
    EXPECT_TRUE(delta::AppendDeltaRecord(L".\\data\\table.dat", kRecordTimes, oldTable_, newTable_, records));
    // The removal is made from the installed file, so it expects those three bytes; "a changed
    // file to remove" writes three other bytes, which only the CRC-32 tells apart.
    EXPECT_TRUE(delta::EncodeRemovalRecord(ToProgramPath(Installed("data/dropped.dat")), L".\\data\\dropped.dat",
                                               records));
    records = Concat({records, FileRecordOf(L".\\new.txt", {'n'})});
    WriteCarrier(Package(records));
  }

  Bytes oldTable_;
  Bytes newTable_;
};

TEST_F(PublisherPatchCheckTest, TellsWhetherThePatchAppliesAndWhyNot) {
  const CheckCase cases[] = {
      {"the release it was made from", [](const fs::path&) {},
       "would apply to", true},
      {"a removed file already gone", [](const fs::path& game) { fs::remove(game / "data/dropped.dat"); },
       "1 removal (1 already gone)", true},
      {"a changed base", [this](const fs::path& game) {
         // Same size as the base with one bit flipped, so only the CRC-32 differs and the message
         // must name it.
         Bytes changed = oldTable_;
         changed[10] ^= 1;
         WriteWholeFile(game / "data/table.dat", changed);
       }, ".\\data\\table.dat: not the file this patch was made from: its CRC-32 is ", false},
      {"a base of another size", [](const fs::path& game) { WriteWholeFile(game / "data/table.dat", {'x'}); },
       ".\\data\\table.dat: not the file this patch was made from: 1 byte, not 20000 bytes", false},
      {"a missing base", [](const fs::path& game) { fs::remove(game / "data/table.dat"); },
       ".\\data\\table.dat: missing", false},
      {"a folder where the base should be", [](const fs::path& game) {
         fs::remove(game / "data/table.dat");
         // The same path now names a directory, which the check must report rather than read.
         fs::create_directory(game / "data/table.dat");
       }, ".\\data\\table.dat: a folder or a link", false},
      {"a changed file to remove", [](const fs::path& game) {
         WriteWholeFile(game / "data/dropped.dat", {'n', 'e', 'w'});
       }, ".\\data\\dropped.dat: not the file this patch was made from: its CRC-32 is ", false},
      // The next run reads a cut-off update's journal first.
      {"an update cut off while staging: undone first", [](const fs::path& game) {
         // Begins an update's journal in the copy and leaves it there, as a run cut off while
         // staging would.
         const platform::HeldFolder folder = platform::HeldFolder::Open(ToProgramPath(game));
         applier::JournalWriter journal;
         ASSERT_TRUE(journal.Begin(folder));
       }, "would apply to", true},
      {"a journal another version wrote: the next run stops at it", [](const fs::path& game) {
         // A head that the case expects the next run to refuse, then its own CRC-32 appended low
         // byte first, so the checksum over the head matches.
         Bytes head = {'Q', 'V', 'J', 'N', 9, 0, 1, 2, 3, 4};
         const std::uint32_t crc = delta_test::CrcOf(head);
         for (int i = 0; i < 4; ++i) head.push_back(static_cast<unsigned char>(crc >> (8 * i)));
         WriteWholeFile(game / ".quorvane-journal", head);
       }, ".quorvane-journal: the journal of an earlier update that was cut off cannot be read", false},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path game = base_ / "game";
    // Each case starts from a fresh copy of the install; the last case's folder is removed first
    // so its change does not carry over.
    fs::remove_all(game);
    fs::copy(install_, game, fs::copy_options::recursive);
    c.change(game);
    // Taken after the change and before the check: the check must leave every file and folder as
    // it found it, a journal included.
    const TreeSnapshot before = SnapshotUnder(game);
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(publisher::CheckPatch(ToProgramPath(carrier_), ToProgramPath(game), out, err), c.applies);
    EXPECT_NE((c.applies ? out : err).str().find(c.result), std::string::npos) << out.str() << err.str();
    // A journal in the folder must make a passing check say the next run undoes it first; with no
    // journal, or on failure, that must not be said.
    const bool cutOff = fs::exists(game / ".quorvane-journal");
    EXPECT_EQ(out.str().find("which the next run undoes first") != std::string::npos, cutOff && c.applies);
    EXPECT_EQ(SnapshotUnder(game), before);
  }
}

TEST_F(PublisherPatchCheckTest, AGameFolderThatIsNotThereFails) {
  std::ostringstream out;
  std::ostringstream err;
  // A path that does not exist must make the check return false and name the problem on the error
  // stream.
  EXPECT_FALSE(publisher::CheckPatch(ToProgramPath(carrier_), ToProgramPath(base_ / "nowhere"), out, err));
  EXPECT_NE(err.str().find("not a folder"), std::string::npos);
}

}  // namespace
}  // namespace applier_test
