// The package reader tells every kind of record and every fault of a stream
// apart, and leaves the stream on the next tag after a complete record.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "applier_test_fixture.h"
#include "collecting_sink.h"
#include "delta_test_records.h"
#include "package/record_reader.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

// `size` must not exceed `bytes.size()`.
Bytes Prefix(const Bytes& bytes, std::size_t size) { return Bytes(bytes.begin(), bytes.begin() + size); }

// Overwrites the first four bytes, so the record must hold at least four.
Bytes WithTag(Bytes record, const char* tag) {
  std::copy(tag, tag + 4, record.begin());
  return record;
}

// Refuses every write, so inflating into it stops at the first write with kSinkFailed.
class RefusingSink final : public package::InflateSink {
 public:
  bool Write(const unsigned char*, std::size_t) override { return false; }
};

// An in-memory stream holding `bytes`.
platform::UniqueFile StreamOf(const Bytes& bytes) {
  // The stream is rewound so the reader starts at byte 0; the `UniqueFile` owns the stream.
  platform::UniqueFile stream(std::tmpfile());
  std::fwrite(bytes.data(), 1, bytes.size(), stream.get());
  std::rewind(stream.get());
  return stream;
}

struct ReaderCase {
  const char* name;
  Bytes bytes;
  package::RecordKind kind;
  // Every kFile case sets it; the loop skips all other cases before it is read.
  std::optional<package::InflateResult> stream;  // for kFile
};

TEST(PackageRecordReaderTest, TellsRecordsAndStreamFaultsApart) {
  const Bytes content = MixedContent(5000, 3);
  const Bytes record = FileRecordOf(L".\\d\\x.txt", content);
  // The record is its head followed by the level-6 stream of the content, so the head's size is
  // what remains after taking away the stream's size.
  const std::size_t headSize = record.size() - CompressAtLevel6(content).size();
  Bytes damaged = record;
  // Changes a byte 100 bytes into the compressed stream.
  damaged[headSize + 100] ^= 0x55;
  Bytes wrongCheck = record;
  // The record ends with the stream's Adler-32, so flipping the last byte breaks only the check.
  wrongCheck.back() ^= 1;
  using package::InflateResult;
  using package::RecordKind;
  // Tags must match exactly, so an uppercase tag or a 2-byte tag is an unknown tag rather than a
  // cut. A path of only zero units counts as empty. Cutting 10 bytes off the end leaves the head
  // whole, so the cut shows only when the stream is inflated.
  const ReaderCase cases[] = {
      {"a whole record", record, RecordKind::kFile, InflateResult::kComplete},
      {"the trailer", {'f', 'e', 'o', 'f', 0, 0, 0, 0}, RecordKind::kEnd, std::nullopt},
      {"a tag in upper case", {'F', 'I', 'L', 'E'}, RecordKind::kUnknownTag, std::nullopt},
      {"a tag cut short", {'f', 'i'}, RecordKind::kUnknownTag, std::nullopt},
      {"a unit count of 0", FileRecordOf(L"", content), RecordKind::kEmptyPath, std::nullopt},
      {"only zero units", FileRecordOf(std::wstring(3, L'\0'), content), RecordKind::kEmptyPath, std::nullopt},
      {"ends inside the path", Prefix(record, 8), RecordKind::kCutShort, std::nullopt},
      {"ends inside the times", Prefix(record, headSize - 4), RecordKind::kCutShort, std::nullopt},
      {"damaged data", damaged, RecordKind::kFile, InflateResult::kDamaged},
      {"wrong Adler-32", wrongCheck, RecordKind::kFile, InflateResult::kDamaged},
      {"stream cut short", Prefix(record, record.size() - 10), RecordKind::kFile, InflateResult::kCutShort},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UniqueFile stream = StreamOf(c.bytes);
    package::RecordHead head;
    ASSERT_EQ(package::ReadRecordHead(stream.get(), head), c.kind);
    // Only file records carry a stream and the fields checked below.
    if (c.kind != RecordKind::kFile) continue;
    EXPECT_EQ(head.path, L".\\d\\x.txt");
    EXPECT_EQ(head.times.creation, kRecordTimes.creation);
    EXPECT_EQ(head.times.lastAccess, kRecordTimes.lastAccess);
    EXPECT_EQ(head.times.lastWrite, kRecordTimes.lastWrite);
    CollectingSink sink;
    EXPECT_EQ(package::InflateRecordStream(stream.get(), sink), *c.stream);
    if (*c.stream == InflateResult::kComplete) {
      EXPECT_EQ(sink.content, content);
    }
  }
}

struct BasedCase {
  const char* name;
  Bytes bytes;
  package::RecordKind kind;
};

// The records that name a base at another path, and folders: read whole
// with every field where it belongs, refused when a path is empty or the
// package ends inside the head, and the stream left right after the head.
TEST(PackageRecordReaderTest, ReadsCopiesBasedDeltasAndFoldersAndRefusesMalformedOnes) {
  using package::RecordKind;
  const package::FileCheck base{1234, 0xCAFEF00Du};
  const package::FileCheck result{77, 0x12345678u};
  const delta_test::Instructions instructions = delta_test::InstructionsOf({{0, 77, 0}});
  const Bytes copy = delta_test::CopyRecord(L".\\new\\x", L".\\old\\x", base);
  const Bytes delta = delta_test::BasedDeltaRecord(L".\\new\\x", L".\\old\\x", base, result, instructions);
  const Bytes folder = delta_test::FolderRecord(L".\\saves");
  // The based delta's head holds a record head and a base path, each of 7 units (".\\new\\x" and
  // ".\\old\\x"), two file checks, and a 4-byte length for each delta stream.
  const std::size_t deltaHead = package::RecordHeadSize(7) + package::BasePathSize(7) + 2 * package::kFileCheckSize +
                                4 * package::kDeltaStreamCount;
  // The cut cases end 6 bytes into the base's path, 1 byte before a copy's end (inside its check),
  // 2 bytes short of the delta's stream lengths, and 1 byte short of a folder's end.
  const BasedCase cases[] = {
      {"a copy", copy, RecordKind::kCopy},
      {"a based delta", delta, RecordKind::kBasedDelta},
      {"a folder", folder, RecordKind::kFolder},
      {"a copy whose base's path is empty", delta_test::CopyRecord(L".\\x", L"", base), RecordKind::kEmptyPath},
      {"a based delta whose base's path is only zero units",
       delta_test::BasedDeltaRecord(L".\\x", std::wstring(2, L'\0'), base, result, instructions),
       RecordKind::kEmptyPath},
      {"a folder with an empty path", delta_test::FolderRecord(L""), RecordKind::kEmptyPath},
      {"a copy that ends inside the base's path", Prefix(copy, package::RecordHeadSize(7) + 6), RecordKind::kCutShort},
      {"a copy that ends inside the base's check", Prefix(copy, copy.size() - 1), RecordKind::kCutShort},
      {"a based delta that ends inside the streams' lengths", Prefix(delta, deltaHead - 2), RecordKind::kCutShort},
      {"a folder that ends inside its path", Prefix(folder, folder.size() - 1), RecordKind::kCutShort},
      {"a tag that differs in case", WithTag(copy, "COPY"), RecordKind::kUnknownTag},
  };
  for (const BasedCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UniqueFile stream = StreamOf(c.bytes);
    package::RecordHead head;
    ASSERT_EQ(package::ReadRecordHead(stream.get(), head), c.kind);
    // For each whole record the fields must be read, and the stream must be left right after the
    // head.
    switch (c.kind) {
      case RecordKind::kCopy:
        EXPECT_EQ(head.path, L".\\new\\x");
        EXPECT_EQ(head.basePath, L".\\old\\x");
        EXPECT_EQ(head.oldFile, base);
        // A copy's new file is given the base's check.
        EXPECT_EQ(head.newFile, base);
        // A copy has no stream, so the reader stops at the end of the whole copy record.
        EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(package::CopyRecordSize(7, 7)));
        break;
      case RecordKind::kBasedDelta:
        EXPECT_EQ(head.basePath, L".\\old\\x");
        EXPECT_EQ(head.oldFile, base);
        EXPECT_EQ(head.newFile, result);
        // A based delta is left before its streams, at `deltaHead`.
        EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(deltaHead));
        break;
      case RecordKind::kFolder:
        EXPECT_EQ(head.path, L".\\saves");
        EXPECT_EQ(std::ftell(stream.get()), static_cast<long>(package::FolderRecordSize(7)));
        break;
      // Refused records have no fields to check.
      default:
        break;
    }
  }
}

TEST(PackageRecordReaderTest, CompleteStreamLeavesTheNextTagAndASinkCanStopIt) {
  const Bytes content = MixedContent(3000, 4);
  const Bytes twoRecords = Concat({FileRecordOf(L".\\a", content), FileRecordOf(L".\\b", content)});
  platform::UniqueFile stream = StreamOf(Package(twoRecords));
  package::RecordHead head;
  CollectingSink sink;
  ASSERT_EQ(package::ReadRecordHead(stream.get(), head), package::RecordKind::kFile);
  // A complete inflate must leave the stream on the next record's tag, so the second head reads as
  // ".\\b".
  ASSERT_EQ(package::InflateRecordStream(stream.get(), sink), package::InflateResult::kComplete);
  ASSERT_EQ(package::ReadRecordHead(stream.get(), head), package::RecordKind::kFile);
  EXPECT_EQ(head.path, L".\\b");
  RefusingSink refusing;
  // A sink that refuses a write ends the inflate with kSinkFailed rather than a stream fault.
  EXPECT_EQ(package::InflateRecordStream(stream.get(), refusing), package::InflateResult::kSinkFailed);
}

}  // namespace
}  // namespace applier_test
