// The large-file matcher: its deltas rebuild the new file exactly, whatever
// the shape of the change and wherever the ranges fall; its bytes do not
// depend on the number of workers; and it finds a hotfix's changes in files
// past 4 GiB (sparse ones) without holding either file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "applier/rebuild_from_delta.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "package/record_reader.h"
#include "platform/file_position.h"
#include "platform/unique_file.h"
#include "publisher/delta_record.h"
#include "publisher/large_file_delta.h"

namespace applier_test {
namespace {

using delta_test::RebuiltByDelta;
using delta_test::StreamOf;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Ranges, fine pieces and strides far smaller than the defaults, so that
// files of a few hundred KiB cross many of each.
publisher::LargeDeltaSettings SmallSettings(unsigned workers) {
  publisher::LargeDeltaSettings settings;
  settings.rangeSize = 48 * 1024 + 7;
  settings.finePiece = 10 * 1024;
  settings.stride = 256;
  settings.workers = workers;
  return settings;
}

class LargeFileDeltaTest : public ApplierTest {
 protected:
  // The delta record of the pair, made with `settings`.
  Bytes DeltaRecord(const Bytes& oldContent, const Bytes& newContent, const publisher::LargeDeltaSettings& settings) {
    WriteWholeFile(base_ / "old.dat", oldContent);
    WriteWholeFile(base_ / "new.dat", newContent);
    publisher::LargeDelta delta;
    EXPECT_TRUE(publisher::EncodeLargeDelta(ToProgramPath(base_ / "old.dat"), ToProgramPath(base_ / "new.dat"),
                                            settings, delta));
    Bytes record;
    EXPECT_TRUE(publisher::AppendDeltaRecord(L".\\data\\a.pak", kRecordTimes, delta, record));
    return record;
  }
};

TEST_F(LargeFileDeltaTest, EveryDeltaRebuildsTheNewFileExactly) {
  const Bytes base = MixedContent(400000, 3);
  const Bytes block = Noise(30000, 4);
  Bytes scattered = base;
  for (std::size_t at = 50; at < scattered.size(); at += 3001) scattered[at] ^= 0x5A;
  const struct {
    const char* name;
    Bytes oldContent;
    Bytes newContent;
  } cases[] = {
      {"identical files", base, base},
      {"an empty old file", {}, MixedContent(70000, 2)},
      {"an empty new file", base, {}},
      {"a block inserted", base, Concat({Slice(base, 0, 150001), block, Slice(base, 150001, base.size())})},
      {"a block removed", base, Concat({Slice(base, 0, 60000), Slice(base, 130000, base.size())})},
      {"blocks moved around", base,
       Concat({Slice(base, 300000, 400000), Slice(base, 0, 150000), Slice(base, 150000, 300000)})},
      {"bytes changed all over", base, scattered},
      {"unrelated noise", Noise(100000, 5), Noise(120000, 6)},
      {"a new file shorter than one hashed window", base, Slice(base, 1000, 1020)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = DeltaRecord(c.oldContent, c.newContent, SmallSettings(2));
    EXPECT_EQ(RebuiltByDelta(record, c.oldContent), c.newContent);
  }
}

TEST_F(LargeFileDeltaTest, MovedBlocksCostLittle) {
  // Blocks moved far apart are found through the index, not sent again.
  const Bytes base = Noise(400000, 8);
  const Bytes moved = Concat({Slice(base, 250000, 400000), Slice(base, 0, 250000)});
  EXPECT_LT(DeltaRecord(base, moved, SmallSettings(1)).size(), 2000u);
}

TEST_F(LargeFileDeltaTest, TheBytesDoNotDependOnTheNumberOfWorkers) {
  const Bytes base = MixedContent(300000, 11);
  const Bytes changed = Concat({Slice(base, 0, 100000), Noise(5000, 12), Slice(base, 90000, base.size())});
  const Bytes one = DeltaRecord(base, changed, SmallSettings(1));
  for (const unsigned workers : {2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(DeltaRecord(base, changed, SmallSettings(workers)), one);
  }
}

// Sparse files of a little over 4 GiB, mostly holes, with islands of data
// past 2 and 4 GiB. The new version moves the island past 2 GiB by a few
// KiB and changes bytes in the one past 4 GiB: the delta must be a few KiB,
// and rebuild the new file exactly from the old one.
TEST_F(LargeFileDeltaTest, AHotfixOfAFilePastFourGibIsASmallDelta) {
  constexpr std::uint64_t kGib = std::uint64_t{1} << 30;
  const std::uint64_t size = 4 * kGib + (1u << 20);
  const Bytes nearTwo = Noise(200000, 21);
  Bytes nearFour = Noise(300000, 22);
  const auto writeSparse = [&](const std::filesystem::path& path, std::uint64_t twoAt, const Bytes& four) {
    const platform::UniqueFile file(platform::OpenFile(ToProgramPath(path), "wb"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::TruncateFile(file.get(), size));
    ASSERT_TRUE(platform::SeekTo(file.get(), twoAt));
    ASSERT_EQ(std::fwrite(nearTwo.data(), 1, nearTwo.size(), file.get()), nearTwo.size());
    ASSERT_TRUE(platform::SeekTo(file.get(), 4 * kGib + 4096));
    ASSERT_EQ(std::fwrite(four.data(), 1, four.size(), file.get()), four.size());
  };
  const std::filesystem::path oldPath = base_ / "old.pak";
  const std::filesystem::path newPath = base_ / "new.pak";
  writeSparse(oldPath, 2 * kGib + 100, nearFour);
  for (std::size_t at = 1000; at < nearFour.size(); at += 50000) nearFour[at] ^= 0xFF;
  writeSparse(newPath, 2 * kGib + 100 + 5000, nearFour);

  Bytes record;
  publisher::ChangedFileEncoding chosen;
  ASSERT_TRUE(publisher::EncodeChangedFileRecord(ToProgramPath(oldPath), ToProgramPath(newPath), L".\\big.pak",
                                                 record, &chosen));
  EXPECT_EQ(chosen, publisher::ChangedFileEncoding::kDelta);
  EXPECT_LT(record.size(), 20000u);

  const platform::UniqueFile package = StreamOf(record);
  package::RecordHead head;
  ASSERT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kDelta);
  EXPECT_EQ(head.oldFile.size, size);
  EXPECT_EQ(head.newFile.size, size);
  const platform::UniqueFile oldFile(platform::OpenFile(ToProgramPath(oldPath), "rb"));
  // The rebuilt file goes nowhere: its CRC-32, checked against the one the
  // record names, shows it exact.
  const platform::UniqueFile nowhere(platform::OpenFile(L"/dev/null", "wb"));
  EXPECT_EQ(applier::RebuildFromDelta(package.get(), head, oldFile.get(), nowhere.get()),
            applier::RebuildResult::kRebuilt);
}

}  // namespace
}  // namespace applier_test
