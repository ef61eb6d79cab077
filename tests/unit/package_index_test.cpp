// An update patch's index: what the writer says of each kind of record the
// reader gives back with the carrier on the record's data; an index that
// is damaged, does not fill the package or uses what this version cannot
// apply is refused before the first record, and the update changes nothing.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "applier_test_fixture.h"
#include "collecting_sink.h"
#include "package/delta_instructions.h"
#include "package/index_writer.h"
#include "package/package_reader.h"
#include "package/record_writer.h"
#include "package/trailer.h"
#include "platform/file_position.h"

namespace {

using package::OpenResult;
using package::RecordHead;
using package::RecordKind;
using Bytes = std::vector<unsigned char>;

struct Record {
  RecordKind kind;
  RecordHead head;
};

RecordHead Head(const wchar_t* path, const wchar_t* base, package::FileCheck oldFile, package::FileCheck newFile,
                std::uint64_t dataLength) {
  RecordHead head;
  head.path = path;
  head.basePath = base;
  head.times = {130740581495118894, 130740581495118895, 130740807436702848};
  head.oldFile = oldFile;
  head.newFile = newFile;
  head.dataLength = dataLength;
  head.indexed = true;
  return head;
}

const Bytes kHello = {'h', 'e', 'l', 'l', 'o'};

Bytes Compressed(const Bytes& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  compress(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()));
  out.resize(size);
  return out;
}

// One record of each kind, and their data: a whole file's stream, a
// delta's three streams (as bytes the reader only steps over).
std::vector<Record> Records() {
  std::vector<Record> records = {
      {RecordKind::kFile, Head(L".\\data\\a.txt", L"", {}, {5, 0}, Compressed(kHello).size())},
      {RecordKind::kDelta, Head(L".\\data\\b.dat", L"", {900, 0x11111111}, {1000, 0x22222222}, 12)},
      {RecordKind::kBasedDelta, Head(L".\\data\\c.dat", L".\\old\\c.dat", {50, 3}, {60, 4}, 6)},
      {RecordKind::kCopy, Head(L".\\music\\theme.ogg", L".\\sound\\theme.ogg", {731400, 7}, {731400, 7}, 0)},
      {RecordKind::kRemoval, Head(L".\\data\\gone.bin", L"", {3, 9}, {}, 0)},
      {RecordKind::kFolder, Head(L".\\saves", L"", {}, {}, 0)},
  };
  records[1].head.streamLengths = {2, 4, 6};
  records[2].head.streamLengths = {1, 2, 3};
  for (const std::size_t plain : {4, 5}) records[plain].head.times = {};
  return records;
}

Bytes DataOf(const std::vector<Record>& records) {
  Bytes data = Compressed(kHello);
  for (std::size_t i = 1; i < records.size(); ++i) data.insert(data.end(), records[i].head.dataLength, 'd');
  return data;
}

// "MZ", then the index of `records` or `index` as given, `data` and a
// trailer that counts them.
std::FILE* Carrier(const Bytes& index, const Bytes& data) {
  std::FILE* stream = std::tmpfile();
  for (const Bytes& part : {Bytes{'M', 'Z'}, index, data}) {
    // An empty part has no bytes to point at, and fwrite takes no null.
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stream);
  }
  package::WritePackageTrailer(stream, static_cast<std::uint32_t>(index.size() + data.size()));
  std::fflush(stream);
  return stream;
}

Bytes IndexOf(const std::vector<Record>& records) {
  package::IndexWriter writer;
  for (const Record& record : records) EXPECT_TRUE(writer.Add(record.kind, record.head));
  std::FILE* stream = std::tmpfile();
  EXPECT_TRUE(writer.Write(stream));
  Bytes bytes(static_cast<std::size_t>(*platform::PositionOf(stream)));
  std::rewind(stream);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);
  return bytes;
}

// An index's bytes around hand-made entries.
Bytes IndexAround(const Bytes& entries, std::uint32_t count, std::uint16_t version = package::kIndexVersion) {
  const Bytes compressed = Compressed(entries);
  Bytes index = {'i', 'n', 'd', 'x'};
  package::AppendLittleEndian(index, version, 2);
  package::AppendLittleEndian(index, count, 4);
  package::AppendLittleEndian(index, compressed.size(), 4);
  package::AppendLittleEndian(index, entries.size(), 4);
  index.insert(index.end(), compressed.begin(), compressed.end());
  return index;
}

OpenResult OpenCarrier(std::FILE* carrier, package::PackageReader& reader) {
  package::PackageBounds bounds;
  EXPECT_EQ(package::LocatePackage(carrier, bounds), package::LocateResult::kFound);
  return reader.Open(carrier, bounds);
}

TEST(PackageIndex, EveryKindReadsBackWithTheCarrierOnItsData) {
  const std::vector<Record> records = Records();
  std::FILE* carrier = Carrier(IndexOf(records), DataOf(records));
  package::PackageReader reader;
  ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
  std::uint64_t data = reader.dataStart();
  ASSERT_EQ(reader.work().size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    RecordHead head;
    ASSERT_EQ(reader.Next(head), records[i].kind);
    EXPECT_EQ(head.path, records[i].head.path);
    EXPECT_EQ(head.basePath, records[i].head.basePath);
    EXPECT_EQ(head.times.creation, records[i].head.times.creation);
    EXPECT_EQ(head.times.lastWrite, records[i].head.times.lastWrite);
    EXPECT_EQ(head.oldFile, records[i].head.oldFile);
    EXPECT_EQ(head.newFile, records[i].head.newFile);
    EXPECT_EQ(head.streamLengths, records[i].head.streamLengths);
    EXPECT_EQ(head.dataLength, records[i].head.dataLength);
    EXPECT_EQ(platform::PositionOf(carrier), data);
    EXPECT_EQ(reader.work()[i].work, package::WorkOf(records[i].kind, records[i].head, records[i].head.newFile.size));
    data += head.dataLength;
    ASSERT_TRUE(platform::SeekTo(carrier, data));
  }
  RecordHead end;
  EXPECT_EQ(reader.Next(end), RecordKind::kEnd);
  std::fclose(carrier);
}

TEST(PackageIndex, DataThatEndsBeforeItsLengthIsMisplaced) {
  std::vector<Record> records = Records();
  records.resize(2);
  records[0].head.dataLength += 1;  // the stream, then a byte it does not take
  Bytes data = Compressed(kHello);
  data.push_back(0);
  data.insert(data.end(), records[1].head.dataLength, 'd');
  std::FILE* carrier = Carrier(IndexOf(records), data);
  package::PackageReader reader;
  ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
  RecordHead head;
  ASSERT_EQ(reader.Next(head), RecordKind::kFile);
  ASSERT_TRUE(platform::SeekTo(carrier, reader.dataStart() + Compressed(kHello).size()));  // where inflating stops
  EXPECT_EQ(reader.Next(head), RecordKind::kDataMisplaced);
  std::fclose(carrier);
}

// Three small files in one solid stream, then a folder; `stream` is the
// solid stream's content, which should be the three files' back to back.
struct Solid {
  std::vector<Record> records;
  Bytes data;
};

Solid SolidOf(const std::vector<Bytes>& files, const Bytes& stream) {
  Solid solid;
  solid.data = Compressed(stream);
  const wchar_t* paths[] = {L".\\a\\1.txt", L".\\a\\2.txt", L".\\a\\3.txt"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    RecordHead head = Head(paths[i], L"", {}, {files[i].size(), 0}, i == 0 ? solid.data.size() : 0);
    head.solid = true;
    solid.records.push_back({RecordKind::kFile, head});
  }
  solid.records.push_back({RecordKind::kFolder, Head(L".\\saves", L"", {}, {}, 0)});
  solid.records.back().head.times = {};
  return solid;
}

const std::vector<Bytes> kSmallFiles = {{'o', 'n', 'e'}, {}, {'t', 'h', 'r', 'e', 'e', '!'}};

Bytes Joined(const std::vector<Bytes>& files) {
  Bytes joined;
  for (const Bytes& file : files) joined.insert(joined.end(), file.begin(), file.end());
  return joined;
}

TEST(PackageIndex, SmallFilesShareASolidStreamAndComeBackEachWhole) {
  // Each read whole, or the second left unread and passed over by the next
  // Next; an empty file among them, or last, after the stream's end.
  const std::vector<Bytes> emptyLast = {kSmallFiles[0], kSmallFiles[2], kSmallFiles[1]};
  for (const bool readSecond : {true, false}) {
    for (const std::vector<Bytes>* files : {&kSmallFiles, &emptyLast}) {
      SCOPED_TRACE(std::string(readSecond ? "every file read" : "the second file left unread") +
                   (files == &emptyLast ? ", the empty file last" : ""));
      const Solid solid = SolidOf(*files, Joined(*files));
      std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
      package::PackageReader reader;
      ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
      for (std::size_t i = 0; i < files->size(); ++i) {
        RecordHead head;
        ASSERT_EQ(reader.Next(head), RecordKind::kFile);
        EXPECT_TRUE(head.solid);
        if (i == 1 && !readSecond) continue;
        CollectingSink collected;
        ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
        EXPECT_EQ(collected.content, (*files)[i]);
      }
      RecordHead head;
      EXPECT_EQ(reader.Next(head), RecordKind::kFolder);
      EXPECT_EQ(reader.Next(head), RecordKind::kEnd);
      std::fclose(carrier);
    }
  }
}

TEST(PackageIndex, ASolidStreamThatDoesNotHoldItsFilesExactlyIsRefused) {
  Bytes longer = Joined(kSmallFiles);
  longer.push_back('+');
  Bytes shorter = Joined(kSmallFiles);
  shorter.pop_back();
  const struct {
    const char* name;
    Bytes stream;
    package::InflateResult last;  // what reading the last file gives
  } cases[] = {
      {"a byte more than the files", longer, package::InflateResult::kDamaged},
      {"a byte short of the last file", shorter, package::InflateResult::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid solid = SolidOf(kSmallFiles, c.stream);
    std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
    package::PackageReader reader;
    ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
    package::InflateResult result = package::InflateResult::kComplete;
    for (std::size_t i = 0; i < kSmallFiles.size(); ++i) {
      RecordHead head;
      ASSERT_EQ(reader.Next(head), RecordKind::kFile);
      CollectingSink collected;
      result = reader.InflateContent(collected);
    }
    EXPECT_EQ(result, c.last);
    std::fclose(carrier);
  }
  // A solid file that opens no stream must follow one.
  Solid solid = SolidOf(kSmallFiles, Joined(kSmallFiles));
  solid.records[0].head.solid = false;
  solid.records[0].head.dataLength = solid.data.size();
  std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
  package::PackageReader reader;
  EXPECT_EQ(OpenCarrier(carrier, reader), OpenResult::kDamagedIndex);
  std::fclose(carrier);
}

// Two small deltas in one run of solid streams, with a whole file of its
// own between them: the first copies 4 old bytes (the last one plus 5)
// and inserts "xy"; the second inserts "abc". `runs` and `insertions`
// are the run's difference and insertion streams' content.
struct SolidDeltas {
  std::vector<Record> records;
  Bytes data;
};

Bytes Triple(std::uint64_t copy, std::uint64_t insert) {
  Bytes triple;
  package::AppendLittleEndian(triple, copy, 8);
  package::AppendLittleEndian(triple, insert, 8);
  package::AppendLittleEndian(triple, 0, 8);
  return triple;
}

SolidDeltas SolidDeltasOf(const Bytes& runs, const Bytes& insertions) {
  const Bytes control = [] {
    Bytes both = Triple(4, 2);
    const Bytes second = Triple(0, 3);
    both.insert(both.end(), second.begin(), second.end());
    return both;
  }();
  SolidDeltas solid;
  RecordHead first = Head(L".\\d\\1.dat", L"", {10, 1}, {6, 2}, 0);
  first.solid = true;
  std::size_t stream = 0;
  for (const Bytes* content : {&control, &runs, &insertions}) {
    const Bytes compressed = Compressed(*content);
    first.streamLengths[stream++] = static_cast<std::uint32_t>(compressed.size());
    solid.data.insert(solid.data.end(), compressed.begin(), compressed.end());
  }
  first.dataLength = solid.data.size();
  const Bytes file = Compressed(kHello);
  solid.data.insert(solid.data.end(), file.begin(), file.end());
  RecordHead last = Head(L".\\d\\3.dat", L"", {10, 3}, {3, 4}, 0);
  last.solid = true;
  solid.records = {{RecordKind::kDelta, first},
                   {RecordKind::kFile, Head(L".\\d\\2.txt", L"", {}, {5, 0}, file.size())},
                   {RecordKind::kDelta, last}};
  return solid;
}

const Bytes kRuns = {3, 1, 5};
const Bytes kInsertions = {'x', 'y', 'a', 'b', 'c'};

// What a delta's instructions build, as text: "c<old offset>+<differences>"
// for a copy, the bytes for an insertion. A copy that goes on where the one
// before ended is the same copy, however the reader splits it.
class Built final : public package::DeltaTarget {
 public:
  bool Copy(std::uint64_t oldOffset, const unsigned char* differences, std::size_t count) override {
    if (!copying_ || oldOffset != copyEnd_) text += "c" + std::to_string(oldOffset) + "+";
    for (std::size_t i = 0; i < count; ++i) text += std::to_string(differences[i]);
    copying_ = true;
    copyEnd_ = oldOffset + count;
    return true;
  }
  bool Insert(const unsigned char* bytes, std::size_t count) override {
    text.append(bytes, bytes + count);
    copying_ = false;
    return true;
  }
  std::string text;

 private:
  bool copying_ = false;
  std::uint64_t copyEnd_ = 0;
};

TEST(PackageIndex, SmallDeltasShareSolidStreamsAndEachTakesItsOwnInstructions) {
  // The first delta read, or left unread and passed over by the next Next.
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "every delta read" : "the first delta left unread");
    const SolidDeltas solid = SolidDeltasOf(kRuns, kInsertions);
    std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
    package::PackageReader reader;
    ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
    RecordHead head;
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    EXPECT_TRUE(head.solid);
    ASSERT_NE(head.solidStreams, nullptr);
    if (readFirst) {
      Built built;
      ASSERT_EQ(package::ReadDeltaInstructions(carrier, head, built), package::DeltaResult::kComplete);
      EXPECT_EQ(built.text, "c0+0005xy");
    }
    ASSERT_EQ(reader.Next(head), RecordKind::kFile);
    CollectingSink collected;
    ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
    EXPECT_EQ(collected.content, kHello);
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    Built built;
    ASSERT_EQ(package::ReadDeltaInstructions(carrier, head, built), package::DeltaResult::kComplete);
    EXPECT_EQ(built.text, "abc");
    EXPECT_EQ(reader.Next(head), RecordKind::kEnd);
    std::fclose(carrier);
  }
}

TEST(PackageIndex, ASolidDeltaIsReadAgainOnlyByAReaderThatKeepsItsStreams) {
  for (const bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept for rereading" : "read once");
    const SolidDeltas solid = SolidDeltasOf(kRuns, kInsertions);
    std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
    package::PackageReader reader;
    if (kept) reader.KeepSolidDeltasForRereading();
    ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
    RecordHead head;
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    const long data = std::ftell(carrier);
    Built first;
    ASSERT_EQ(package::ReadDeltaInstructions(carrier, head, first), package::DeltaResult::kComplete);
    EXPECT_EQ(first.text, "c0+0005xy");
    // Without the kept state the streams stand after the delta: a second
    // read would take the next delta's instructions for this one's.
    ASSERT_EQ(std::fseek(carrier, data, SEEK_SET), 0);
    Built again;
    EXPECT_EQ(package::ReadDeltaInstructions(carrier, head, again),
              kept ? package::DeltaResult::kComplete : package::DeltaResult::kDamaged);
    if (kept) {
      EXPECT_EQ(again.text, first.text);
    } else {
      ASSERT_EQ(std::fseek(carrier, data + static_cast<long>(head.dataLength), SEEK_SET), 0);
    }
    // Either way the run goes on from where the delta ends.
    ASSERT_EQ(reader.Next(head), RecordKind::kFile);
    CollectingSink collected;
    ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
    EXPECT_EQ(collected.content, kHello);
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    Built last;
    ASSERT_EQ(package::ReadDeltaInstructions(carrier, head, last), package::DeltaResult::kComplete);
    EXPECT_EQ(last.text, "abc");
    std::fclose(carrier);
  }
}

TEST(PackageIndex, SolidDeltaStreamsThatDoNotHoldTheirDeltasExactlyAreRefused) {
  // A run of differences that goes on into the second delta (its copies
  // take 4, the run gives 5), and insertion bytes left after the last.
  Bytes longer = kInsertions;
  longer.push_back('+');
  const struct {
    const char* name;
    Bytes runs;
    Bytes insertions;
    package::DeltaResult first;
    package::DeltaResult last;
  } cases[] = {
      {"a run that crosses into the next delta", {4, 1, 5}, kInsertions, package::DeltaResult::kTrailingData,
       package::DeltaResult::kComplete},
      {"a byte left after the last delta", kRuns, longer, package::DeltaResult::kComplete,
       package::DeltaResult::kTrailingData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SolidDeltas solid = SolidDeltasOf(c.runs, c.insertions);
    std::FILE* carrier = Carrier(IndexOf(solid.records), solid.data);
    package::PackageReader reader;
    ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
    RecordHead head;
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    Built built;
    EXPECT_EQ(package::ReadDeltaInstructions(carrier, head, built), c.first);
    if (c.first == package::DeltaResult::kComplete) {
      ASSERT_EQ(reader.Next(head), RecordKind::kFile);
      CollectingSink collected;
      ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
      ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
      EXPECT_EQ(package::ReadDeltaInstructions(carrier, head, built), c.last);
    }
    std::fclose(carrier);
  }
  // Indexes that cannot describe such a run.
  SolidDeltas firstLayout = SolidDeltasOf(kRuns, kInsertions);
  SolidDeltas mixed = SolidDeltasOf(kRuns, kInsertions);
  mixed.records[2].head.streamLengths = {1, 0, 0};
  mixed.records[2].head.dataLength = 1;
  mixed.data.push_back(0);
  SolidDeltas noRun = SolidDeltasOf(kRuns, kInsertions);
  noRun.records[0].head.solid = false;
  const struct {
    const char* name;
    Bytes index;
    const Bytes& data;
  } indexes[] = {
      {"a solid delta in a first version's index",
       [&] { Bytes index = IndexOf(firstLayout.records); index[4] = package::kFirstIndexVersion; return index; }(),
       firstLayout.data},
      {"a solid delta that opens some streams but not all", IndexOf(mixed.records), mixed.data},
      {"a solid delta that goes on with no run", IndexOf(noRun.records), noRun.data},
  };
  for (const auto& c : indexes) {
    SCOPED_TRACE(c.name);
    std::FILE* carrier = Carrier(c.index, c.data);
    package::PackageReader reader;
    EXPECT_EQ(OpenCarrier(carrier, reader), OpenResult::kDamagedIndex);
    std::fclose(carrier);
  }
}

// Entry bytes by hand: a folder ".\s" and whatever follows.
Bytes FolderEntry(std::uint8_t kind, std::uint8_t flags, std::uint8_t shared) {
  return {kind, flags, shared, 3, '.', 0, '\\', 0, 's', 0};
}

// Entry bytes by hand: a whole file or a delta ".\s" of `flags`, its data
// `lengths` (one for a file, three for a delta).
Bytes DataEntry(std::uint8_t kind, std::uint8_t flags, const Bytes& lengths) {
  Bytes entry = {kind, flags, 0, 3, '.', 0, '\\', 0, 's', 0};
  entry.insert(entry.end(), 24, 0);  // the times
  entry.push_back(9);                // the new size
  if (kind == 2) entry.insert(entry.end(), {0, 0, 0, 0, 9, 0, 0, 0, 0});  // CRC-32, the base's size and CRC-32
  entry.insert(entry.end(), lengths.begin(), lengths.end());
  return entry;
}

TEST(PackageIndex, AnIndexThatDoesNotDescribeThePackageIsRefused) {
  const std::vector<Record> records = Records();
  const Bytes index = IndexOf(records);
  const Bytes data = DataOf(records);
  const Bytes folder = FolderEntry(5, 0, 0);
  Bytes twoFolders = folder;
  twoFolders.insert(twoFolders.end(), folder.begin(), folder.end());
  // The second entry as one more way to make the first one's folder.
  Bytes alternative = folder;
  alternative.insert(alternative.end(), {5, package::kEntryAlternative, 3, 0});
  // A removal's alternative with no entry before it.
  const Bytes firstAlternative = {4, package::kEntryAlternative, 0, 3, '.', 0, '\\', 0, 's', 0, 3, 9, 0, 0, 0};
  // Entries that the writer codes but that describe no run of ways to one file.
  const std::vector<Record> records6 = Records();
  const auto after = [&](std::size_t first, Record second) {
    second.head.path = records6[first].head.path;
    second.head.alternative = true;
    return IndexOf({records6[first], second});
  };
  Record otherCopy = records6[3];
  otherCopy.head.oldFile = {1000, 0x33333333};  // not the file that the delta before builds
  const struct {
    const char* name;
    Bytes index;
    Bytes data;
    OpenResult expected;
  } cases[] = {
      {"a later version", IndexAround(folder, 1, package::kIndexVersion + 1), {}, OpenResult::kNewerIndex},
      {"an alternative of a folder", IndexAround(alternative, 2), {}, OpenResult::kDamagedIndex},
      {"an alternative first", IndexAround(firstAlternative, 1), {}, OpenResult::kDamagedIndex},
      {"a removal as a way to make a file", after(1, records6[4]), {}, OpenResult::kDamagedIndex},
      {"a file as one more content to remove", after(4, records6[1]), {}, OpenResult::kDamagedIndex},
      {"a delta after a whole file, which names no CRC-32", after(0, records6[1]), {}, OpenResult::kDamagedIndex},
      {"a copy of another file than the run builds", after(1, otherCopy), {}, OpenResult::kDamagedIndex},
      {"more entries than it holds", IndexAround(folder, 2), {}, OpenResult::kDamagedIndex},
      {"fewer entries than it holds", IndexAround(twoFolders, 1), {}, OpenResult::kDamagedIndex},
      {"an unknown kind", IndexAround(FolderEntry(9, 0, 0), 1), {}, OpenResult::kDamagedIndex},
      {"an unknown flag", IndexAround(FolderEntry(5, 0x40, 0), 1), {}, OpenResult::kDamagedIndex},
      {"a folder with a base", IndexAround(FolderEntry(5, package::kEntryBased, 0), 1), {}, OpenResult::kDamagedIndex},
      {"a prefix longer than the path before", IndexAround(FolderEntry(5, 0, 1), 1), {}, OpenResult::kDamagedIndex},
      {"LZMA on a folder", IndexAround(FolderEntry(5, package::kEntryLzma, 0), 1), {}, OpenResult::kDamagedIndex},
      {"LZMA on a whole file's second stream", IndexAround(DataEntry(1, package::kEntryLzma << 1, {3}), 1), {1, 2, 3},
       OpenResult::kDamagedIndex},
      {"LZMA on a solid delta that opens no stream",
       IndexAround(DataEntry(2, package::kEntrySolid | package::kEntryLzma, {0, 0, 0}), 1), {},
       OpenResult::kDamagedIndex},
      {"LZMA on a solid file that opens no stream",
       IndexAround(DataEntry(1, package::kEntrySolid | package::kEntryLzma, {0}), 1), {}, OpenResult::kDamagedIndex},
      {"LZMA in an index of the version before it",
       IndexAround(DataEntry(1, package::kEntryLzma, {3}), 1, package::kSolidDeltaIndexVersion), {1, 2, 3},
       OpenResult::kDamagedIndex},
      {"data short of the lengths", index, Bytes(data.begin(), data.end() - 1), OpenResult::kDamagedIndex},
      {"data past the lengths", index, [&] { Bytes more = data; more.push_back(0); return more; }(),
       OpenResult::kDamagedIndex},
      {"a damaged stream", [&] { Bytes bad = index; bad[package::kIndexHeadSize + 3] ^= 0x55; return bad; }(), data,
       OpenResult::kDamagedIndex},
      {"a stream cut short", [&] { Bytes cut = index; cut.pop_back(); return cut; }(), data,
       OpenResult::kDamagedIndex},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* carrier = Carrier(c.index, c.data);
    package::PackageReader reader;
    EXPECT_EQ(OpenCarrier(carrier, reader), c.expected);
    std::fclose(carrier);
  }
}

// A run of ways to make one file: a delta, a copy and the whole file last.
// Each comes back with the first one's path, times and new file; the ways
// not taken are passed over unread, and the record after the run is read
// where its data stands.
TEST(PackageIndex, AlternativesComeBackAsWaysToTheFirstEntrysFile) {
  const std::vector<Record> all = Records();
  Record copy = all[3];
  copy.head.path = all[1].head.path;
  copy.head.oldFile = all[1].head.newFile;
  copy.head.alternative = true;
  Record whole = all[0];
  whole.head.path = all[1].head.path;
  whole.head.alternative = true;
  const std::vector<Record> records = {all[1], copy, whole, all[4]};
  Bytes data(all[1].head.dataLength, 'd');
  const Bytes hello = Compressed(kHello);
  data.insert(data.end(), hello.begin(), hello.end());
  std::FILE* carrier = Carrier(IndexOf(records), data);
  package::PackageReader reader;
  ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
  // The run counts its first entry's work alone.
  ASSERT_EQ(reader.work().size(), 4u);
  EXPECT_GT(reader.work()[0].work, 0u);
  EXPECT_EQ(reader.work()[1].work, 0u);
  EXPECT_EQ(reader.work()[2].work, 0u);
  for (const bool takeWhole : {false, true}) {
    SCOPED_TRACE(takeWhole ? "the whole file taken" : "the delta taken");
    ASSERT_EQ(OpenCarrier(carrier, reader), OpenResult::kIndexed);
    RecordHead head;
    ASSERT_EQ(reader.Next(head), RecordKind::kDelta);
    ASSERT_EQ(reader.AlternativesAfter(), 2u);
    RecordKind kind = RecordKind::kFile;
    const RecordHead& upcoming = reader.Upcoming(0, kind);
    EXPECT_EQ(kind, RecordKind::kCopy);
    EXPECT_TRUE(upcoming.alternative);
    EXPECT_EQ(upcoming.path, all[1].head.path);
    EXPECT_EQ(upcoming.times.lastWrite, all[1].head.times.lastWrite);
    EXPECT_EQ(upcoming.newFile, all[1].head.newFile);
    EXPECT_EQ(upcoming.basePath, all[3].head.basePath);
    if (takeWhole) {
      reader.Skip();
    } else {
      Bytes skipped(all[1].head.dataLength);
      ASSERT_EQ(std::fread(skipped.data(), 1, skipped.size(), carrier), skipped.size());
    }
    ASSERT_EQ(reader.Next(head), RecordKind::kCopy);
    reader.Skip();
    ASSERT_EQ(reader.Next(head), RecordKind::kFile);
    EXPECT_EQ(head.newFile.size, all[1].head.newFile.size);
    if (takeWhole) {
      struct CollectingSink final : package::InflateSink {
        bool Write(const unsigned char* bytes, std::size_t count) override {
          content.insert(content.end(), bytes, bytes + count);
          return true;
        }
        Bytes content;
      } collected;
      ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
      EXPECT_EQ(collected.content, kHello);
    } else {
      reader.Skip();
    }
    EXPECT_EQ(reader.AlternativesAfter(), 0u);
    ASSERT_EQ(reader.Next(head), RecordKind::kRemoval);
    EXPECT_FALSE(head.alternative);
  }
  std::fclose(carrier);
}

class IndexedPatchTest : public applier_test::ApplierTest {};

TEST_F(IndexedPatchTest, ADamagedIndexChangesNothingAndAGoodOneApplies) {
  applier_test::WriteWholeFile(Installed("zanthe.exe"), Bytes{'M', 'Z'});
  const applier_test::TreeSnapshot before = applier_test::SnapshotUnder(install_);
  std::vector<Record> records = Records();
  records.resize(1);
  Bytes index = IndexOf(records);
  const Bytes data = Compressed(kHello);
  Bytes damaged = index;
  damaged.back() ^= 0x01;  // the index stream's Adler-32
  for (const Bytes* package : {&damaged, &index}) {
    Bytes bytes = *package;
    bytes.insert(bytes.end(), data.begin(), data.end());
    Bytes trailer = {'f', 'e', 'o', 'f'};
    package::AppendLittleEndian(trailer, bytes.size(), 4);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    WriteCarrier(bytes);
    const applier_test::ApplyRun run = ApplyCarrier();
    if (package == &damaged) {
      EXPECT_EQ(run.opened, package::OpenResult::kDamagedIndex);
      EXPECT_TRUE(run.results.empty());
      EXPECT_EQ(applier_test::SnapshotUnder(install_), before);
    } else {
      EXPECT_EQ(run.opened, package::OpenResult::kIndexed);
      EXPECT_TRUE(run.committed);
      EXPECT_EQ(applier_test::ReadWholeFile(Installed("data/a.txt")), kHello);
    }
  }
}

}  // namespace
