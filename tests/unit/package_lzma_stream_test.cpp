// LZMA streams of an indexed patch: what the publisher's encoder makes, the
// program's own decoder gives back byte for byte, read in pieces by a
// stream cursor; a stream that is damaged, cut, longer than its data or
// beyond the decoder's dictionary is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "collecting_sink.h"
#include "package/index_writer.h"
#include "package/layout.h"
#include "package/package_reader.h"
#include "package/stream_cursor.h"
#include "package/trailer.h"
#include "platform/file_position.h"
#include "publisher/lzma_encoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

class MemorySource final : public publisher::ByteSource {
 public:
  // Holds `bytes` by reference, so the vector must outlive the source; `at_` counts the bytes
  // already handed out.
  explicit MemorySource(const Bytes& bytes) : bytes_(bytes) {}
  // Gives the encoder up to `count` bytes from where the last read stopped and lowers `count` to
  // the number copied; at the end `count` becomes 0 and the read still returns true.
  bool Read(unsigned char* bytes, std::size_t& count) override {
    // For example, with 10 bytes, 8 already given and 5 asked for, `count` becomes 2.
    count = std::min(count, bytes_.size() - at_);
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at_), bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + count),
              bytes);
    at_ += count;
    return true;
  }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

// The LZMA stream of `content` as a package holds it: head, then data.
Bytes Encoded(const Bytes& content) {
  // The encoder writes the data part to the spill file and returns the head bytes, plus the offset
  // and length of that data in the spill; the stream is rebuilt from them as head, then data.
  platform::SpillFile spill;
  EXPECT_TRUE(spill.Open(L""));
  std::uint64_t spillSize = 0;
  MemorySource source(content);
  const std::optional<publisher::LzmaEncoded> encoded = publisher::EncodeLzma(source, content.size(), spill, spillSize);
  EXPECT_TRUE(encoded.has_value());
  // On failure the test has already been marked failed, and an empty stream is returned instead of
  // reading through an empty optional.
  if (!encoded) return {};
  Bytes stream(encoded->head.begin(), encoded->head.end());
  // Makes room after the head for the data that `ReadAt` copies out of the spill.
  stream.resize(static_cast<std::size_t>(encoded->length()));
  EXPECT_EQ(spill.ReadAt(stream.data() + encoded->head.size(), static_cast<std::size_t>(encoded->dataLength),
                         encoded->offset),
            encoded->dataLength);
  return stream;
}

// Words of a small vocabulary: matches at every distance, literals after
// matches, repeats of recent distances.
Bytes Words(std::size_t size, unsigned seed) {
  // A fixed seed makes each call with the same seed give the same text, so a failing case can be
  // repeated.
  std::mt19937 random(seed);
  std::vector<std::string> vocabulary;
  for (int i = 0; i < 3000; ++i) {
    std::string word;
    // Each word has between 2 and 10 lowercase letters.
    for (std::size_t letters = 2 + random() % 9; letters > 0; --letters) word += static_cast<char>('a' + random() % 26);
    vocabulary.push_back(word);
  }
  Bytes text;
  while (text.size() < size) {
    // The smaller of two uniform picks favours low indices, so some words come back often and the
    // text has many repeats to match.
    const std::string& word = vocabulary[std::min(random() % 3000, random() % 3000)];
    text.insert(text.end(), word.begin(), word.end());
    // About one separator in 13 is a newline; the rest are spaces.
    text.push_back(random() % 13 == 0 ? '\n' : ' ');
  }
  // Cuts the last word so the text is exactly `size` bytes.
  text.resize(size);
  return text;
}

Bytes RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  Bytes bytes(size);
  // Each byte is the low 8 bits of a 32-bit draw from a fixed seed, so the encoder finds little to
  // match.
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

// Holds one decode's outcome. `finish` stays kComplete unless every read succeeded and `Finish`
// was then called, so a case that expects a read fault also expects kComplete here.
struct Decoded {
  package::StreamRead read = package::StreamRead::kComplete;   // the first read that failed, or the last
  package::StreamRead finish = package::StreamRead::kComplete;
  Bytes content;
};

// Decodes `expected` bytes of the stream `stream` (at an offset in a file,
// as in a package) in pieces of an odd size, then finishes it.
Decoded Decode(const Bytes& stream, std::size_t expected, std::uint64_t length) {
  Decoded decoded;
  // Four bytes come before the stream, so the cursor is started at offset 4 rather than 0 and must
  // honour its start.
  std::FILE* file = std::tmpfile();
  const Bytes before = {'M', 'Z', 0, 0};
  std::fwrite(before.data(), 1, before.size(), file);
  // An empty vector's `data()` may be null, so nothing is written for an empty stream.
  if (!stream.empty()) std::fwrite(stream.data(), 1, stream.size(), file);
  std::fflush(file);
  package::StreamCursor cursor;
  // A refusal at `Start` is recorded as kDamaged, the same as a read that finds damage.
  if (!cursor.Start(file, before.size(), length, package::StreamCodec::kLzma)) {
    decoded.read = package::StreamRead::kDamaged;
    std::fclose(file);
    return decoded;
  }
  // Pieces are 999 bytes. For example, 200000 bytes take 200 reads of 999 bytes and one read of
  // 200.
  unsigned char piece[999];
  // Stops at the first read that is not kComplete. Only whole successful pieces are kept in
  // `content`.
  for (std::size_t left = expected; left > 0 && decoded.read == package::StreamRead::kComplete;) {
    const std::size_t step = std::min(left, sizeof piece);
    decoded.read = cursor.Read(piece, step);
    if (decoded.read == package::StreamRead::kComplete) decoded.content.insert(decoded.content.end(), piece, piece + step);
    left -= step;
  }
  // `Finish` is called only after every asked-for byte was read, so it judges what follows the
  // content.
  if (decoded.read == package::StreamRead::kComplete) decoded.finish = cursor.Finish();
  std::fclose(file);
  return decoded;
}

TEST(LzmaStream, WhatTheEncoderMakesDecodesToTheSameBytes) {
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
      {"nothing", {}},
      {"a few bytes", {'h', 'e', 'l', 'l', 'o'}},
      {"words", Words(200000, 1)},
      // Past the largest dictionary: the decoder's ring wraps many times.
      {"words past the dictionary", Words(3 * package::kLargestLzmaDictionary + 12345, 2)},
      {"random bytes", RandomBytes(70000)},
      {"one byte repeated", Bytes(300000, 0x5A)},
  };
  // Each case is encoded, then decoded with the stream's exact size as its length and the
  // content's size as the number of bytes asked for.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = Encoded(c.content);
    // Even empty content must give at least a whole head.
    ASSERT_GE(stream.size(), package::kLzmaHeadSize);
    const Decoded decoded = Decode(stream, c.content.size(), stream.size());
    EXPECT_EQ(decoded.read, package::StreamRead::kComplete);
    EXPECT_EQ(decoded.finish, package::StreamRead::kComplete);
    // The decoded bytes must match the content byte for byte.
    EXPECT_TRUE(decoded.content == c.content);
  }
}

TEST(LzmaStream, AStreamThatDoesNotHoldItsBytesExactlyIsRefused) {
  const Bytes content = Words(50000, 3);
  const Bytes stream = Encoded(content);
  // Copies the whole stream and changes one byte at `at`.
  const auto changed = [&](std::size_t at, unsigned char value) {
    Bytes bad = stream;
    bad[at] = value;
    return bad;
  };
  // One zero byte follows the stream, and the length given counts it.
  Bytes longer = stream;
  longer.push_back(0);
  // The dictionary's size, u32 from byte 1: one byte past the largest.
  Bytes largeDictionary = stream;
  const std::uint32_t tooLarge = package::kLargestLzmaDictionary + 1;
  // Writes the size little-endian into bytes 1 to 4 of the head.
  for (std::size_t i = 0; i < 4; ++i) largeDictionary[1 + i] = static_cast<unsigned char>(tooLarge >> (8 * i));
  // `read` is the expected result of the reads and `finish` the result of `Finish`. A flipped byte
  // at `kLzmaPropertiesSize` still gives every byte and is caught only at the finish. Asking for
  // one byte too few gives kTrailingData at the finish, and asking for one too many gives
  // kEndsInside on a read.
  const struct {
    const char* name;
    Bytes stream;
    std::uint64_t length;
    std::size_t expected;  // bytes asked for
    package::StreamRead read;
    package::StreamRead finish;
  } cases[] = {
      {"a changed byte of data", changed(stream.size() / 2, stream[stream.size() / 2] ^ 0x10), stream.size(),
       content.size(), package::StreamRead::kDamaged, package::StreamRead::kComplete},
      {"another check", changed(package::kLzmaPropertiesSize, stream[package::kLzmaPropertiesSize] ^ 1), stream.size(),
       content.size(), package::StreamRead::kComplete, package::StreamRead::kDamaged},
      // The last byte ends the code, not the content: the end marker is missed.
      {"a length short of the data", stream, stream.size() - 1, content.size(), package::StreamRead::kComplete,
       package::StreamRead::kDamaged},
      {"a package that ends inside it", Bytes(stream.begin(), stream.end() - 3), stream.size(), content.size(),
       package::StreamRead::kCutShort, package::StreamRead::kComplete},
      {"a byte past its end", longer, longer.size(), content.size(), package::StreamRead::kComplete,
       package::StreamRead::kDamaged},
      {"fewer bytes asked for than it holds", stream, stream.size(), content.size() - 1, package::StreamRead::kComplete,
       package::StreamRead::kTrailingData},
      {"more bytes asked for than it holds", stream, stream.size(), content.size() + 1,
       package::StreamRead::kEndsInside, package::StreamRead::kComplete},
      {"a dictionary past the largest", largeDictionary, stream.size(), content.size(), package::StreamRead::kDamaged,
       package::StreamRead::kComplete},
      {"properties that are not LZMA's", changed(0, 225), stream.size(), content.size(), package::StreamRead::kDamaged,
       package::StreamRead::kComplete},
      {"shorter than its head", Bytes(stream.begin(), stream.begin() + 4), 4, content.size(),
       package::StreamRead::kDamaged, package::StreamRead::kComplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The length may differ from the bytes present. In "a package that ends inside it" the length
    // is the full stream but the file holds 3 bytes fewer, so a read gives kCutShort.
    const Decoded decoded = Decode(c.stream, c.expected, c.length);
    EXPECT_EQ(decoded.read, c.read);
    EXPECT_EQ(decoded.finish, c.finish);
  }
}

TEST(LzmaStream, AKeptPlaceReadsTheSameBytesAgain) {
  const Bytes content = Words(400000, 5);
  const Bytes stream = Encoded(content);
  std::FILE* file = std::tmpfile();
  std::fwrite(stream.data(), 1, stream.size(), file);
  std::fflush(file);
  package::StreamCursor cursor;
  // This stream starts at offset 0 of its file.
  ASSERT_TRUE(cursor.Start(file, 0, stream.size(), package::StreamCodec::kLzma));
  // Past the dictionary's first turn, then kept, read, and read again.
  Bytes first(200000), again(first.size());
  // Only the first 150000 of the buffer's 200000 bytes are used here; they are overwritten next.
  ASSERT_EQ(cursor.Read(first.data(), 150000), package::StreamRead::kComplete);
  ASSERT_TRUE(cursor.Mark());
  // Reads content bytes 150000 to 349999 after the mark.
  ASSERT_EQ(cursor.Read(first.data(), first.size()), package::StreamRead::kComplete);
  // Returns the cursor to the mark, so the next read must give the same 200000 bytes again.
  ASSERT_TRUE(cursor.Rewind());
  ASSERT_EQ(cursor.Read(again.data(), again.size()), package::StreamRead::kComplete);
  EXPECT_TRUE(first == again);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), content.begin() + 150000));
  unsigned char rest[1000];
  // Reads the remaining content, 400000 − 350000 = 50000 bytes, in 50 reads of 1000, so `Finish`
  // runs exactly at the end.
  for (std::size_t left = content.size() - 350000; left > 0;) {
    const std::size_t step = std::min(left, sizeof rest);
    ASSERT_EQ(cursor.Read(rest, step), package::StreamRead::kComplete);
    left -= step;
  }
  EXPECT_EQ(cursor.Finish(), package::StreamRead::kComplete);
  std::fclose(file);
}

TEST(LzmaStream, AnIndexedWholeFileReadsBackThroughItsOwnLzmaStream) {
  const Bytes content = Words(100000, 4);
  const Bytes stream = Encoded(content);
  // Two files: the reader takes the second's content from where the
  // first's stream ends, whichever codec that was.
  for (const bool lzma : {true, false}) {
    // The LZMA pass adds two file records; the zlib pass adds folder entries instead.
    SCOPED_TRACE(lzma ? "LZMA" : "zlib only");
    package::IndexWriter writer;
    std::vector<Bytes> data;
    for (const wchar_t* path : {L".\\a.txt", L".\\b.txt"}) {
      package::RecordHead head;
      head.path = path;
      head.newFile.size = content.size();
      // Each record names LZMA for its first stream and the encoded stream's length as its data
      // length.
      head.codecs[0] = package::StreamCodec::kLzma;
      head.dataLength = stream.size();
      data.push_back(stream);
      // In the zlib pass each entry becomes a folder with a zlib codec and no data, and its bytes
      // are dropped so nothing is written for it.
      if (!lzma) {
        head.codecs[0] = package::StreamCodec::kZlib;
        head.dataLength = 0;  // an empty folder's entry stands in below
        ASSERT_TRUE(writer.Add(package::RecordKind::kFolder, head));
        data.back().clear();
        continue;
      }
      ASSERT_TRUE(writer.Add(package::RecordKind::kFile, head));
    }
    // The carrier is "MZ", then the index, then each record's data, then the trailer.
    std::FILE* carrier = std::tmpfile();
    std::fwrite("MZ", 1, 2, carrier);
    ASSERT_TRUE(writer.Write(carrier));
    // Where the index ends is where the records' data starts; the reader must report the same
    // place.
    const std::uint64_t indexEnd = *platform::PositionOf(carrier);
    for (const Bytes& bytes : data) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), carrier);
    }
    const std::uint64_t end = *platform::PositionOf(carrier);
    // The trailer's length counts everything after "MZ", that is the index and the data.
    ASSERT_TRUE(package::WritePackageTrailer(carrier, static_cast<std::uint32_t>(end - 2)));
    std::fflush(carrier);
    // An index that names no LZMA stream stays readable by older programs.
    unsigned char version[2];
    // The two bytes after the index's tag are its version.
    ASSERT_TRUE(platform::SeekTo(carrier, 2 + package::kTagSize));
    ASSERT_EQ(std::fread(version, 1, 2, carrier), 2u);
    // The LZMA pass must write `kIndexVersion`; the pass with no LZMA stream must write
    // `kSolidDeltaIndexVersion`.
    EXPECT_EQ(version[0], lzma ? package::kIndexVersion : package::kSolidDeltaIndexVersion);
    package::PackageBounds bounds;
    ASSERT_EQ(package::LocatePackage(carrier, bounds), package::LocateResult::kFound);
    package::PackageReader reader;
    ASSERT_EQ(reader.Open(carrier, bounds), package::OpenResult::kIndexed);
    EXPECT_EQ(reader.dataStart(), indexEnd);
    // Only the LZMA pass reads its records back; the folder pass checks only the version and where
    // the data starts.
    if (lzma) {
      for (int file = 0; file < 2; ++file) {
        package::RecordHead head;
        ASSERT_EQ(reader.Next(head), package::RecordKind::kFile);
        EXPECT_EQ(head.codecs[0], package::StreamCodec::kLzma);
        CollectingSink collected;
        // Each file's content comes from its own LZMA stream, which starts where the previous one
        // ended.
        ASSERT_EQ(reader.InflateContent(collected), package::InflateResult::kComplete);
        EXPECT_TRUE(collected.content == content);
      }
      package::RecordHead end;
      EXPECT_EQ(reader.Next(end), package::RecordKind::kEnd);
    }
    std::fclose(carrier);
  }
}

TEST(LzmaStream, TheIndexWriterNamesLzmaOnlyOnStreamsAnEntryOpens) {
  package::RecordHead head;
  head.path = L".\\a.dat";
  head.newFile.size = 10;
  head.codecs[0] = package::StreamCodec::kLzma;
  // A solid record with no data length and no stream lengths opens no stream.
  head.solid = true;
  package::IndexWriter writer;
  // A solid file that goes on with its run's stream opens none.
  EXPECT_FALSE(writer.Add(package::RecordKind::kFile, head));
  EXPECT_FALSE(writer.Add(package::RecordKind::kDelta, head));
  // A solid delta that opens its run's streams.
  head.dataLength = 30;
  // Three streams of 10 bytes, which add up to the data length of 30.
  head.streamLengths = {10, 10, 10};
  EXPECT_TRUE(writer.Add(package::RecordKind::kDelta, head));
  // Only the accepted delta was added; the refused records left no entry behind.
  EXPECT_EQ(writer.count(), 1u);
}

}  // namespace
