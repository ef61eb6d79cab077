// The listing tells whole files, deltas and copies with their base, folders
// and removals apart; the verifier reads every delta's instructions as
// apply mode would and names the first that does not hold, without any game
// folder; and a file's record is the smallest its bases allow.
#include <gtest/gtest.h>

#include <sstream>

#include "applier_test_fixture.h"
#include "delta/delta_record.h"
#include "delta/record_buffers.h"
#include "delta_test_records.h"
#include "package/layout.h"
#include "publisher/package_listing.h"
#include "publisher/package_verifier.h"

namespace applier_test {
namespace {

using delta_test::InstructionsOf;

// PatchOf writes the records as a package behind 64 bytes of 'M' into patch.exe and returns the
// program's form of its path. The first record therefore sits at offset 64.
class PublisherDeltaRecordsTest : public ApplierTest {
 protected:
  std::wstring PatchOf(const Bytes& records) {
    const std::filesystem::path patch = base_ / "patch.exe";
    WriteWholeFile(patch, Concat({Bytes(64, 'M'), Package(records)}));
    return ToProgramPath(patch);
  }
};

// A one-bit change at byte 1000 of a 40000-byte file gives a delta record. It is listed together
// with a whole file and a removal, one line each, and a totals line follows.
TEST_F(PublisherDeltaRecordsTest, ListsEachRecordsKindAndBase) {
  const Bytes oldContent = MixedContent(40000, 4);
  Bytes newContent = oldContent;
  newContent[1000] ^= 1;
  Bytes delta;
  ASSERT_TRUE(delta::AppendDeltaRecord(L".\\a.dat", kRecordTimes, oldContent, newContent, delta));
  // The stream column is the record less its head, whose size depends on the path's length: 7
  // units for both .\a.dat and .\b.txt.
  const std::size_t deltaStream = delta.size() - package::DeltaRecordHeadSize(7);
  const Bytes whole = FileRecordOf(L".\\b.txt", {'h', 'i'});
  const Bytes removal = delta_test::RemovalRecord(L".\\old\\c.dat", {123456, 0x0a0b0c0d});
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_TRUE(publisher::ListPackage(PatchOf(Concat({delta, whole, removal})), out, err)) << err.str();
  // Room for eight hex digits and the terminating zero.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", delta_test::CrcOf(oldContent));
  const std::string wholeStream = std::to_string(whole.size() - package::RecordHeadSize(7));
  // Columns are path, new size, stream bytes, time and kind. A delta adds the old size and CRC; a
  // removal has dashes for size, stream and time, then its old check. Totals count 2 files of
  // 40000 + 2 = 40002 bytes and both streams, and count the removal apart.
  EXPECT_EQ(out.str(),
            ".\\a.dat\t40000\t" + std::to_string(deltaStream) + "\t2015-04-21T09:05:43.6702848Z\tdelta\t40000\t" +
                crc + "\n" + ".\\b.txt\t2\t" + wholeStream + "\t2015-04-21T09:05:43.6702848Z\tfile\n" +
                ".\\old\\c.dat\t-\t-\t-\tremoval\t123456\t0a0b0c0d\n" + "2 files\t40002\t" +
                std::to_string(deltaStream + whole.size() - package::RecordHeadSize(7)) + "\t1 removal\n");
  EXPECT_EQ(err.str(), "");
}

// A copy carries no stream, so its stream column is 0 and the total stream bytes are the based
// delta's alone. Sizes add to 5000 + 50 = 5050, the folder is counted apart from the files, and
// copies and based deltas end their line with the base's path.
TEST_F(PublisherDeltaRecordsTest, ListsCopiesBasedDeltasAndFoldersWithTheirBasesPaths) {
  const Bytes copy = delta_test::CopyRecord(L".\\new\\a.dat", L".\\old\\a.dat", {5000, 0x00c0ffee});
  const Bytes based = delta_test::BasedDeltaRecord(L".\\new\\b.dat", L".\\old\\B.dat", {100, 0xabcdef01}, {50, 0},
                                                   InstructionsOf({{40, 10, 0}}));
  // The new path .\new\b.dat and the base path .\old\B.dat are both 11 units long, hence 11 for
  // the head and the base-path field.
  const std::size_t basedStreams = based.size() - package::DeltaRecordHeadSize(11) - package::BasePathSize(11);
  const Bytes folder = delta_test::FolderRecord(L".\\saves");
  std::ostringstream out;
  std::ostringstream err;
  ASSERT_TRUE(publisher::ListPackage(PatchOf(Concat({copy, based, folder})), out, err)) << err.str();
  EXPECT_EQ(out.str(), ".\\new\\a.dat\t5000\t0\t1601-01-01T00:00:00.0000000Z\tcopy\t5000\t00c0ffee\t.\\old\\a.dat\n"
                       ".\\new\\b.dat\t50\t" + std::to_string(basedStreams) +
                       "\t1601-01-01T00:00:00.0000000Z\tdelta\t100\tabcdef01\t.\\old\\B.dat\n"
                       ".\\saves\t-\t-\t-\tfolder\n"
                       "2 files\t5050\t" + std::to_string(basedStreams) + "\t1 folder\n");
}

// One verify case: the records that follow the leading empty .\z file, whether they verify, and a
// text expected in the output.
struct VerifyCase {
  const char* name;
  Bytes record;
  bool verifies;
  const char* said;  // found in the line on standard output or error
};

// As these cases read them, triples copy from the old file, insert, then seek in it. {40, 10, 0}
// copies 40 and inserts 10 to make 50. {10, 0, -11} copies 10, then seeks to -1, before the old
// file. {101, 49, 0} copies 101 from 100 bytes, and 40 + 10 stops short of a new size of 51.
TEST_F(PublisherDeltaRecordsTest, VerifiesEveryDeltasInstructionsWithoutAGameFolder) {
  // The 100 bytes of old100 bound every copy and seek, since no game folder is read.
  const package::FileCheck old100 = {100, 0};
  const Bytes valid = delta_test::DeltaRecord(L".\\a.dat", old100, {50, 0}, InstructionsOf({{40, 10, 0}}));
  const Bytes removal = delta_test::RemovalRecord(L".\\gone.dat", old100);
  Bytes damaged = valid;
  damaged.back() ^= 1;  // the insertion stream's Adler-32
  // Summaries count the leading .\z too and add new sizes. The copy-and-based case gives 0 for
  // .\z, 100 for the copy of old100 and 50 for the delta, 150 in all. The cut removal loses its
  // last 4 bytes and so runs into the trailer.
  const VerifyCase cases[] = {
      {"instructions within the sizes", valid, true, "2 files, 50 bytes: would apply cleanly"},
      {"a removal", removal, true, "1 file, 1 removal, 0 bytes: would apply cleanly"},
      {"a seek before the old file",
       delta_test::DeltaRecord(L".\\a.dat", old100, {50, 0}, InstructionsOf({{10, 0, -11}, {0, 40, 0}})),
       false, "(.\\a.dat): its delta is invalid: a seek would leave the old file"},
      {"a copy past the old end", delta_test::DeltaRecord(L".\\a.dat", old100, {150, 0}, InstructionsOf({{101, 49, 0}})),
       false, "its delta is invalid: a copy would read past the old file's end"},
      {"instructions short of the new size",
       delta_test::DeltaRecord(L".\\a.dat", old100, {51, 0}, InstructionsOf({{40, 10, 0}})),
       false, "its triples end before the new file's size is reached"},
      {"damaged instructions", damaged, false, "its stream is damaged"},
      {"a removal that leaves the game folder", delta_test::RemovalRecord(L".\\..\\x.dat", old100),
       false, "(.\\..\\x.dat): its path would leave the game's folder"},
      {"a removal cut short", Bytes(removal.begin(), removal.end() - 4),
       false, "(.\\gone.dat) runs on into the package trailer"},
      {"a copy and a based delta", Concat({delta_test::CopyRecord(L".\\b.dat", L".\\a.dat", old100),
                                            delta_test::BasedDeltaRecord(L".\\c.dat", L".\\a.dat", old100, {50, 0},
                                                                         InstructionsOf({{40, 10, 0}}))}),
       true, "3 files, 150 bytes: would apply cleanly"},
      {"a based delta out of bounds",
       delta_test::BasedDeltaRecord(L".\\c.dat", L".\\a.dat", old100, {150, 0}, InstructionsOf({{101, 49, 0}})),
       false, "(.\\c.dat): its delta is invalid: a copy would read past the old file's end"},
      {"a copy whose base leaves the game folder", delta_test::CopyRecord(L".\\b.dat", L".\\..\\a.dat", old100),
       false, "(.\\b.dat): its base: its path would leave the game's folder"},
      {"an empty folder", delta_test::FolderRecord(L".\\saves\\slot1"), true, "1 file, 1 folder, 0 bytes"},
      {"a folder of the name of a file before it", delta_test::FolderRecord(L".\\Z"),
       false, "(.\\Z): its path needs a file and a folder of one name with the record at offset 64 (.\\z)"},
  };
  for (const VerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    std::ostringstream err;
    // .\z goes first, so it is the file at offset 64 that the .\Z folder case names.
    const bool verified = publisher::VerifyPackage(PatchOf(Concat({FileRecordOf(L".\\z", {}), c.record})), out, err);
    EXPECT_EQ(verified, c.verifies);
    // Success is looked for on standard output and failure on standard error; both streams are
    // printed when the text is missing.
    EXPECT_NE((c.verifies ? out : err).str().find(c.said), std::string::npos) << out.str() << err.str();
  }
}

// A new file's record is the smallest of the whole file and a delta
// against each base that can be read, and names the base it was made from.
TEST_F(PublisherDeltaRecordsTest, AFileTravelsAsTheSmallestOfWholeAndEachBase) {
  // near differs from the 30000 bytes of new.dat in one bit at 20000, and far shares nothing with
  // it. Each case hands over bases in order and expects the winning encoding and its four-byte
  // tag.
  const Bytes content = Noise(30000, 5);
  Bytes near = content;
  near[20000] ^= 1;
  const Bytes far = Noise(30000, 6);
  WriteWholeFile(base_ / "new.dat", content);
  WriteWholeFile(base_ / "near.dat", near);
  WriteWholeFile(base_ / "far.dat", far);
  const std::wstring nearPath = ToProgramPath(base_ / "near.dat");
  const std::wstring farPath = ToProgramPath(base_ / "far.dat");
  const std::wstring missing = ToProgramPath(base_ / "missing.dat");
  struct Case {
    const char* name;
    std::vector<delta::DeltaBase> bases;
    delta::ChangedFileEncoding encoding;
    const char* tag;
  };
  // A base with an empty package path is the file's own version and yields a plain delta. A base
  // at another path yields a based delta naming that path. An unreadable base is skipped, and a
  // base that saves nothing leaves the whole file.
  const Case cases[] = {
      {"the near base at another path", {{farPath, L".\\far.dat"}, {nearPath, L".\\near.dat"}},
       delta::ChangedFileEncoding::kBasedDelta, "dltb"},
      {"the near base at the file's own path", {{nearPath, L""}}, delta::ChangedFileEncoding::kDelta, "dlta"},
      {"an unreadable base is passed over", {{missing, L".\\m.dat"}, {nearPath, L".\\near.dat"}},
       delta::ChangedFileEncoding::kBasedDelta, "dltb"},
      {"no base that shares anything", {{farPath, L".\\far.dat"}}, delta::ChangedFileEncoding::kWholeFile, "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes record;
    // Filled in by EncodeFileRecord through the pointer.
    delta::ChangedFileEncoding encoding;
    delta::BytesOutput output(record);
    ASSERT_EQ(
        delta::EncodeFileRecord(ToProgramPath(base_ / "new.dat"), L".\\n.dat", c.bases, output, {}, &encoding),
        delta::FileEncodingResult::kWritten);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), c.tag);
    // Only a based delta carries a base path and old-file check in its head. Against near, one
    // changed bit must give a record under 1000 bytes for a 30000-byte file.
    if (encoding == delta::ChangedFileEncoding::kBasedDelta) {
      const platform::UniqueFile stream = delta_test::StreamOf(record);
      package::RecordHead head;
      ASSERT_EQ(package::ReadRecordHead(stream.get(), head), package::RecordKind::kBasedDelta);
      EXPECT_EQ(head.basePath, L".\\near.dat");
      EXPECT_EQ(head.oldFile, (package::FileCheck{near.size(), delta_test::CrcOf(near)}));
      EXPECT_LT(record.size(), 1000u);
    }
  }
}

// A delta that loses leaves the whole record that a file with no base
// gets, byte for byte, whether the file is read whole or goes to the
// large-file matcher, and whether the record waits in memory or spills to
// a temporary file.
TEST_F(PublisherDeltaRecordsTest, AWholeRecordAfterALosingDeltaIsTheRecordOfNoBase) {
  // The tag, the unit count and the six two-byte units of .\n.dat; the times that follow are left
  // out of the comparison.
  constexpr std::ptrdiff_t kTagAndPath = package::kTagSize + package::kUnitCountSize + 2 * 6;
  const auto StreamAfterHead = [](const Bytes& record) {
    // Everything after the head for a six-unit path, that is, the file's stream.
    return Bytes(record.begin() + static_cast<std::ptrdiff_t>(package::RecordHeadSize(6)), record.end());
  };
  WriteWholeFile(base_ / "new.dat", Noise(300000, 7));
  WriteWholeFile(base_ / "far.dat", Noise(300000, 8));
  const std::wstring newPath = ToProgramPath(base_ / "new.dat");
  Bytes noBase;
  delta::BytesOutput noBaseOutput(noBase);
  // The reference record: the same file encoded with no base at all.
  ASSERT_EQ(delta::EncodeFileRecord(newPath, L".\\n.dat", {}, noBaseOutput), delta::FileEncodingResult::kWritten);
  struct Case {
    const char* name;
    std::uint64_t largestReadWhole;
    std::size_t heldBytes;
  };
  // Both files are 300000 bytes. A read-whole limit of 1 MiB reads them whole, and 4 MiB of held
  // bytes keeps the record in memory. A limit of 4096 sends them to the large-file matcher, and
  // 1000 held bytes make the record spill, with base_ passed in the spool settings.
  const Case cases[] = {
      {"read whole, held in memory", std::uint64_t{1} << 20, std::size_t{4} << 20},
      {"the large-file matcher, spilled", 4096, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delta::FileEncodingSettings settings;
    settings.largestReadWhole = c.largestReadWhole;
    settings.large.spool = {c.heldBytes, ToProgramPath(base_)};
    Bytes record;
    delta::BytesOutput output(record);
    delta::ChangedFileEncoding encoding;
    ASSERT_EQ(delta::EncodeFileRecord(newPath, L".\\n.dat", {{ToProgramPath(base_ / "far.dat"), L".\\far.dat"}},
                                      output, settings, &encoding),
              delta::FileEncodingResult::kWritten);
    EXPECT_EQ(encoding, delta::ChangedFileEncoding::kWholeFile);
    // The same tag, path and stream; the times may differ, since reading
    // the file moves its last-access time.
    EXPECT_EQ(StreamAfterHead(record), StreamAfterHead(noBase));
    EXPECT_EQ(Bytes(record.begin(), record.begin() + kTagAndPath), Bytes(noBase.begin(), noBase.begin() + kTagAndPath));
  }
}

// A copy names its base; a file of a few bytes, whose whole record is no
// larger, travels whole.
TEST_F(PublisherDeltaRecordsTest, ACopyNamesItsBaseUnlessTheWholeFileIsNoLarger) {
  // Of the sizes 3 and 5000, only the 3-byte file has a whole record no larger than a copy's.
  for (const std::size_t size : {std::size_t{3}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    const Bytes content = MixedContent(size, 7);
    WriteWholeFile(base_ / "new.dat", content);
    Bytes record;
    delta::CopyEncoding encoding;
    const package::FileCheck check{content.size(), delta_test::CrcOf(content)};
    ASSERT_TRUE(delta::EncodeCopyRecord(ToProgramPath(base_ / "new.dat"), L".\\n\\x.dat", L".\\o\\x.dat", check,
                                            record, encoding));
    const platform::UniqueFile stream = delta_test::StreamOf(record);
    package::RecordHead head;
    if (size < 10) {
      EXPECT_EQ(encoding, delta::CopyEncoding::kWholeFile);
      EXPECT_EQ(package::ReadRecordHead(stream.get(), head), package::RecordKind::kFile);
      continue;
    }
    EXPECT_EQ(encoding, delta::CopyEncoding::kCopy);
    ASSERT_EQ(package::ReadRecordHead(stream.get(), head), package::RecordKind::kCopy);
    EXPECT_EQ(head.basePath, L".\\o\\x.dat");
    EXPECT_EQ(head.oldFile, check);
    // A copy record is its head and base path alone; both paths, .\n\x.dat and .\o\x.dat, are 9
    // units long.
    EXPECT_EQ(record.size(), package::CopyRecordSize(9, 9));
  }
}

}  // namespace
}  // namespace applier_test
