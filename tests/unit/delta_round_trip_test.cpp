// What the publisher's encoder makes, the player's decoder turns back into
// the new file exactly, over the shapes that releases of a game's files
// take; and a changed file travels as a delta only where that is smaller.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "applier/rebuild_from_delta.h"
#include "applier_test_fixture.h"
#include "delta/delta_record.h"
#include "delta/record_buffers.h"
#include "delta_test_records.h"
#include "package/record_reader.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

using delta_test::RebuiltByDelta;
using delta_test::StreamOf;

using delta::ChangedFileEncoding;

// Copies the half-open range [from, to) of `bytes`, so Slice(base, 0, 120000) and Slice(base,
// 120000, base.size()) join back into `base`; callers keep from <= to <= bytes.size().
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// A table of 32-byte entries whose offsets all move by `shift`, as a game's
// index does when a file before them grows.
Bytes OffsetTable(std::size_t entries, std::uint32_t shift) {
  Bytes table;
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Each entry is its offset in 4 bytes, low byte first, then 28 letters that depend only on i,
    // so two tables of one length differ only in the offset fields; entry 1 with shift 512 holds
    // 4608, written 00 12 00 00.
    const std::uint32_t offset = i * 4096 + shift;
    for (int b = 0; b < 4; ++b) table.push_back(static_cast<unsigned char>(offset >> (8 * b)));
    for (int b = 0; b < 28; ++b) table.push_back(static_cast<unsigned char>('a' + (i * 7 + b) % 26));
  }
  return table;
}

struct RoundTripCase {
  const char* name;
  Bytes oldContent;
  Bytes newContent;
  ChangedFileEncoding chosen;  // by EncodeFileRecord
};

std::vector<RoundTripCase> RoundTripCases() {
  const Bytes base = MixedContent(300000, 7);
  const Bytes block = Noise(5000, 9);
  Bytes scattered = base;
  // XORs 0x21 into bytes 100, 1097, 2094 and so on, 301 of the 300000 bytes, so the length and
  // most bytes stay as they were.
  for (std::size_t at = 100; at < scattered.size(); at += 997) scattered[at] ^= 0x21;
  // Identical files are still expected to travel as a delta, while an empty old or new file is
  // expected to travel as the whole file.
  return {
      {"identical files", base, base, ChangedFileEncoding::kDelta},
      {"an empty old file", {}, MixedContent(3000, 2), ChangedFileEncoding::kWholeFile},
      {"an empty new file", base, {}, ChangedFileEncoding::kWholeFile},
      {"a block inserted", base, Concat({Slice(base, 0, 120000), block, Slice(base, 120000, base.size())}),
       ChangedFileEncoding::kDelta},
      {"a block removed", base, Concat({Slice(base, 0, 50000), Slice(base, 90000, base.size())}),
       ChangedFileEncoding::kDelta},
      {"blocks moved around", base,
       Concat({Slice(base, 200000, 300000), Slice(base, 0, 100000), Slice(base, 100000, 200000)}),
       ChangedFileEncoding::kDelta},
      {"bytes changed all over", base, scattered, ChangedFileEncoding::kDelta},
      {"offsets shifted in a table", OffsetTable(4000, 0), OffsetTable(4000, 512), ChangedFileEncoding::kDelta},
      {"unrelated noise, where the delta is not smaller", Noise(20000, 1), Noise(20000, 2),
       ChangedFileEncoding::kWholeFile},
  };
}

class DeltaRoundTripTest : public ApplierTest {
 protected:
  // The content of `record`, a "file" record.
  Bytes Inflated(const Bytes& record) {
    const platform::UniqueFile package = StreamOf(record);
    package::RecordHead head;
    EXPECT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kFile);
    // Collects every inflated byte; Write returns true so the inflation runs on to the end of the
    // stream.
    struct Collect final : package::InflateSink {
      bool Write(const unsigned char* bytes, std::size_t count) override {
        content.insert(content.end(), bytes, bytes + count);
        return true;
      }
      Bytes content;
    } sink;
    EXPECT_EQ(package::InflateRecordStream(package.get(), sink), package::InflateResult::kComplete);
    return sink.content;
  }
};

TEST_F(DeltaRoundTripTest, EveryDeltaRebuildsTheNewFileExactly) {
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    Bytes record;
    // AppendDeltaRecord encodes straight from the two contents; RebuiltByDelta also expects the
    // old content to pass the record's check and the record to be read to its end.
    ASSERT_TRUE(delta::AppendDeltaRecord(L".\\data\\a.dat", kRecordTimes, c.oldContent, c.newContent, record));
    EXPECT_EQ(RebuiltByDelta(record, c.oldContent), c.newContent);
  }
}

TEST_F(DeltaRoundTripTest, AChangedFileTravelsAsTheSmallerOfDeltaAndWholeFile) {
  const std::filesystem::path oldPath = base_ / "old.dat";
  const std::filesystem::path newPath = base_ / "new.dat";
  for (const RoundTripCase& c : RoundTripCases()) {
    SCOPED_TRACE(c.name);
    // Both files are rewritten at the same two paths for each case, since EncodeFileRecord reads
    // them from disk.
    WriteWholeFile(oldPath, c.oldContent);
    WriteWholeFile(newPath, c.newContent);
    Bytes record;
    ChangedFileEncoding chosen;
    delta::BytesOutput output(record);
    // One candidate base is offered, with an empty second string, and the encoding picked comes
    // back through `chosen`.
    ASSERT_EQ(delta::EncodeFileRecord(ToProgramPath(newPath), L".\\data\\a.dat",
                                          {{ToProgramPath(oldPath), std::wstring()}}, output, {}, &chosen),
              delta::FileEncodingResult::kWritten);
    EXPECT_EQ(chosen, c.chosen);
    // A delta record is rebuilt against the old content, while a whole-file record is inflated,
    // since it needs no base.
    EXPECT_EQ(chosen == ChangedFileEncoding::kDelta ? RebuiltByDelta(record, c.oldContent) : Inflated(record),
              c.newContent);
    if (chosen == ChangedFileEncoding::kDelta) {
      // A delta is chosen only when it is strictly shorter than the whole-file record of the same
      // new content.
      EXPECT_LT(record.size(), FileRecordOf(L".\\data\\a.dat", c.newContent).size());
    }
  }
}

}  // namespace
}  // namespace applier_test
