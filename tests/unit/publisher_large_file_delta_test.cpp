// The large-file matcher: its deltas rebuild the new file exactly, whatever
// the shape of the change and wherever the ranges fall; its bytes do not
// depend on the number of workers; and it finds a hotfix's changes against
// a file past 4 GiB (a sparse one) without holding either file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "applier/rebuild_from_delta.h"
#include "applier_test_fixture.h"
#include "delta/delta_record.h"
#include "delta/large_file_delta.h"
#include "delta/record_buffers.h"
#include "delta_test_records.h"
#include "package/record_reader.h"
#include "platform/file_position.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

using delta_test::RebuiltByDelta;
using delta_test::StreamOf;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Ranges, fine pieces and strides far smaller than the defaults, so that
// files of a few hundred KiB cross many of each.
delta::LargeDeltaSettings SmallSettings(unsigned workers) {
  delta::LargeDeltaSettings settings;
  settings.rangeSize = 48 * 1024 + 7;
  settings.finePiece = 10 * 1024;
  settings.stride = 256;
  settings.workers = workers;
  return settings;
}

// A folder for sparse files of several GiB: one of its own in /dev/shm where
// there is one, since tmpfs reads a hole as the zero page while a disk's
// file system zeroes a new page of cache for it (ten times the time here);
// else `fallback`. Removed with what it holds.
class HoleFriendlyFolder {
 public:
  explicit HoleFriendlyFolder(const std::filesystem::path& fallback) : path_(fallback) {
    std::error_code error;
    if (!std::filesystem::is_directory("/dev/shm", error)) return;
    const std::filesystem::path own = std::filesystem::path("/dev/shm") / fallback.filename();
    owned_ = std::filesystem::create_directory(own, error);
    if (owned_) path_ = own;
  }
  ~HoleFriendlyFolder() {
    std::error_code error;
    if (owned_) std::filesystem::remove_all(path_, error);
  }
  HoleFriendlyFolder(const HoleFriendlyFolder&) = delete;
  HoleFriendlyFolder& operator=(const HoleFriendlyFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

class LargeFileDeltaTest : public ApplierTest {
 protected:
  // The delta record of the pair, made with `settings`.
  Bytes DeltaRecord(const Bytes& oldContent, const Bytes& newContent, const delta::LargeDeltaSettings& settings) {
    WriteWholeFile(base_ / "old.dat", oldContent);
    WriteWholeFile(base_ / "new.dat", newContent);
    delta::LargeDelta delta(settings.spool);
    EXPECT_TRUE(delta::EncodeLargeDelta(ToProgramPath(base_ / "old.dat"), ToProgramPath(base_ / "new.dat"),
                                            settings, delta));
    Bytes record;
    delta::BytesOutput output(record);
    EXPECT_TRUE(delta::WriteDeltaRecord(L".\\data\\a.pak", kRecordTimes, delta, output));
    return record;
  }
};

TEST_F(LargeFileDeltaTest, EveryDeltaRebuildsTheNewFileExactly) {
  const Bytes base = MixedContent(400000, 3);
  const Bytes block = Noise(30000, 4);
  Bytes scattered = base;
  for (std::size_t at = 50; at < scattered.size(); at += 3001) scattered[at] ^= 0x5A;
  Bytes inPlace = base;
  for (std::size_t at = 150; at < inPlace.size(); at += 300) inPlace[at] ^= 0x5A;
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
      {"bytes changed in place, one every 300", base, inPlace},
      {"new bytes before the old file's first ones", base, Concat({Noise(5000, 7), Slice(base, 100, base.size())})},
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

TEST_F(LargeFileDeltaTest, ShortBlocksMovedFarAreFound) {
  // Blocks of 160 bytes, shuffled: each is found through the index only if
  // the stride samples a window in every one of them.
  const Bytes base = Noise(320000, 9);
  std::vector<std::size_t> order(base.size() / 160);
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = (i * 769) % order.size();
  Bytes shuffled;
  for (const std::size_t block : order) {
    shuffled.insert(shuffled.end(), base.begin() + static_cast<std::ptrdiff_t>(block * 160),
                    base.begin() + static_cast<std::ptrdiff_t>(block * 160 + 160));
  }
  delta::LargeDeltaSettings settings = SmallSettings(2);
  settings.stride = 0;  // as the old file's size gives it
  const Bytes record = DeltaRecord(base, shuffled, settings);
  EXPECT_EQ(RebuiltByDelta(record, base), shuffled);
  EXPECT_LT(record.size(), shuffled.size() / 4);
}

TEST_F(LargeFileDeltaTest, BytesChangedBeforeAMatchAreCopiedAfterNewContent) {
  // New content long enough that the fine search gives up on it, then old
  // bytes with one in twenty changed, too short a run for the index: they
  // are still found, right before the match that follows them.
  const Bytes base = Noise(400000, 13);
  Bytes changed = Slice(base, 100000, 110000);
  for (std::size_t at = 0; at < changed.size(); at += 20) changed[at] ^= 0xA5;
  const Bytes fresh = Noise(200000, 14);
  const Bytes newContent = Concat({Slice(base, 0, 100000), fresh, changed, Slice(base, 110000, base.size())});
  const Bytes record = DeltaRecord(base, newContent, SmallSettings(2));
  EXPECT_EQ(RebuiltByDelta(record, base), newContent);
  EXPECT_LT(record.size(), fresh.size() + 3000);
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

// A file's record is the same bytes however little of it may wait in
// memory: past the bound, the matcher's streams and the candidate records
// wait in temporary files, and a whole file that wins is compressed
// straight into the output. The files go to the matcher whatever their
// size, as files of tens of MiB would.
TEST_F(LargeFileDeltaTest, ARecordIsTheSameHoweverLittleWaitsInMemory) {
  const Bytes base = MixedContent(400000, 31);
  const struct {
    const char* name;
    Bytes newContent;
    delta::ChangedFileEncoding encoding;
  } cases[] = {
      {"a delta that inserts far more than the bound",
       Concat({Slice(base, 0, 100000), Noise(150000, 32), Slice(base, 100000, base.size())}),
       delta::ChangedFileEncoding::kDelta},
      {"a file with nothing of its old version, whole", Noise(300000, 33), delta::ChangedFileEncoding::kWholeFile},
  };
  delta::FileEncodingSettings held;
  held.largestReadWhole = 0;
  held.large = SmallSettings(2);
  held.large.spool.heldBytes = std::size_t{64} << 20;
  delta::FileEncodingSettings spilled = held;
  spilled.large.spool.heldBytes = 1000;
  spilled.large.spool.folder = ToProgramPath(base_);
  WriteWholeFile(base_ / "old.dat", base);
  const std::wstring oldPath = ToProgramPath(base_ / "old.dat");
  const std::wstring newPath = ToProgramPath(base_ / "new.dat");
  const auto encode = [&](const delta::FileEncodingSettings& settings, delta::ChangedFileEncoding expected) {
    Bytes record;
    delta::BytesOutput output(record);
    delta::ChangedFileEncoding chosen;
    EXPECT_EQ(delta::EncodeFileRecord(newPath, L".\\a.pak", {{oldPath, L""}}, output, settings, &chosen),
              delta::FileEncodingResult::kWritten);
    EXPECT_EQ(chosen, expected);
    return record;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(base_ / "new.dat", c.newContent);
    // Each encode reads the file, which may move its last-access time.
    const auto encodeAsWritten = [&](const delta::FileEncodingSettings& settings) {
      EXPECT_TRUE(platform::WriteFileTimes(newPath, kRecordTimes));
      return encode(settings, c.encoding);
    };
    const Bytes record = encodeAsWritten(spilled);
    EXPECT_GT(record.size(), 100 * spilled.large.spool.heldBytes);
    EXPECT_EQ(record, encodeAsWritten(held));
    if (c.encoding == delta::ChangedFileEncoding::kDelta) {
      EXPECT_EQ(RebuiltByDelta(record, base), c.newContent);
    } else {
      // Read whole and compressed in memory, as a small file is.
      EXPECT_EQ(record, encodeAsWritten(delta::FileEncodingSettings{}));
    }
  }
}

// Sparse files, mostly holes, with islands of data: the old one a little
// over 4 GiB, its islands past 2 and 4 GiB; the new one a little over 2 GiB,
// the first island moved back by 1 GiB and the second, with bytes changed,
// moved to past 2 GiB. The delta must be a few KiB, and rebuild the new
// file exactly from the old one.
TEST_F(LargeFileDeltaTest, AHotfixOfAFilePastFourGibIsASmallDelta) {
  constexpr std::uint64_t kGib = std::uint64_t{1} << 30;
  const Bytes first = Noise(200000, 21);
  Bytes second = Noise(300000, 22);
  const auto writeSparse = [&](const std::filesystem::path& path, std::uint64_t size, std::uint64_t firstAt,
                               std::uint64_t secondAt) {
    const platform::UniqueFile file(platform::OpenFile(ToProgramPath(path), "wb"));
    ASSERT_TRUE(file);
    ASSERT_TRUE(platform::TruncateFile(file.get(), size));
    ASSERT_TRUE(platform::SeekTo(file.get(), firstAt));
    ASSERT_EQ(std::fwrite(first.data(), 1, first.size(), file.get()), first.size());
    ASSERT_TRUE(platform::SeekTo(file.get(), secondAt));
    ASSERT_EQ(std::fwrite(second.data(), 1, second.size(), file.get()), second.size());
  };
  const HoleFriendlyFolder folder(base_);
  const std::filesystem::path oldPath = folder.path() / "old.pak";
  const std::filesystem::path newPath = folder.path() / "new.pak";
  const std::uint64_t oldSize = 4 * kGib + (1u << 20);
  const std::uint64_t newSize = 2 * kGib + (1u << 20);
  writeSparse(oldPath, oldSize, 2 * kGib + 100, 4 * kGib + 4096);
  for (std::size_t at = 1000; at < second.size(); at += 50000) second[at] ^= 0xFF;
  writeSparse(newPath, newSize, kGib + 100, 2 * kGib + 9096);

  Bytes record;
  delta::ChangedFileEncoding chosen;
  delta::BytesOutput output(record);
  ASSERT_EQ(delta::EncodeFileRecord(ToProgramPath(newPath), L".\\big.pak", {{ToProgramPath(oldPath), L""}}, output,
                                        {}, &chosen),
            delta::FileEncodingResult::kWritten);
  EXPECT_EQ(chosen, delta::ChangedFileEncoding::kDelta);
  EXPECT_LT(record.size(), 20000u);

  const platform::UniqueFile package = StreamOf(record);
  package::RecordHead head;
  ASSERT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kDelta);
  EXPECT_EQ(head.oldFile.size, oldSize);
  EXPECT_EQ(head.newFile.size, newSize);
  const platform::UniqueFile oldFile(platform::OpenFile(ToProgramPath(oldPath), "rb"));
  // The rebuilt file goes nowhere: its CRC-32, checked against the one the
  // record names, shows it exact.
  const platform::UniqueFile nowhere(platform::OpenFile(L"/dev/null", "wb"));
  EXPECT_EQ(applier::RebuildFromDelta(package.get(), head, oldFile.get(), nowhere.get()),
            applier::RebuildResult::kRebuilt);
}

}  // namespace
}  // namespace applier_test
