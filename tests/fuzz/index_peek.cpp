// The plain reading of an index: the fixed fields, the entries inflated
// whole, each field read as the layout gives it, and the data by offsets.
#include "index_peek.h"

#include <zlib.h>

#include "package/layout.h"
#include "package/lzma_decoder.h"
#include "platform/platform.h"

namespace fuzz {
namespace {

// The entries' bytes, read forward; every read past the end fails.
struct Entries {
  const std::string& bytes;
  std::size_t at = 0;

  bool Fixed(std::uint64_t& value, int size) {
    if (bytes.size() - at < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    at += size;
    return true;
  }
  bool Number(std::uint64_t& value) {
    value = 0;
    for (int i = 0; i < 10; ++i) {
      std::uint64_t byte = 0;
      if (!Fixed(byte, 1)) return false;
      if (i == 9 && (byte & 0x7F) > 1) return false;
      value |= (byte & 0x7F) << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool Path(const std::wstring& previous, std::wstring& path) {
    std::uint64_t shared = 0;
    std::uint64_t rest = 0;
    if (!Number(shared) || !Number(rest) || shared > previous.size() || shared + rest == 0 ||
        shared + rest > 65535) {
      return false;
    }
    path = previous.substr(0, shared);
    for (std::uint64_t i = 0; i < rest; ++i) {
      std::uint64_t unit = 0;
      if (!Fixed(unit, 2) || unit == 0) return false;
      path += static_cast<wchar_t>(unit);
    }
    return true;
  }
};

// Inflates exactly `length` bytes of the carrier at `at`: the content
// when they hold one whole stream, nothing otherwise.
std::optional<std::string> Exactly(const std::uint8_t* carrier, std::uint64_t at, std::uint64_t length) {
  std::size_t consumed = 0;
  std::optional<std::string> content = InflateWhole(carrier + at, static_cast<std::size_t>(length), consumed);
  return content && consumed == length ? content : std::nullopt;
}

// Bytes in memory for the LZMA decoder, which has nothing more to give.
class MemoryInput final : public package::LzmaInput {
 public:
  bool Refill() override { return false; }
};

// An LZMA stream decoded whole, with its CRC-32 checked, when it ends
// exactly at its length. The decoder is the program's own: this checks
// what the reader makes of it, and the unit tests check it against the
// encoder.
std::optional<std::string> LzmaWhole(const std::uint8_t* carrier, std::uint64_t at, std::uint64_t length,
                                     std::uint32_t largestDictionary) {
  if (length < package::kLzmaHeadSize) return std::nullopt;
  MemoryInput input;
  input.at = carrier + at + package::kLzmaHeadSize;
  input.left = static_cast<std::size_t>(length - package::kLzmaHeadSize);
  package::LzmaDecoder decoder;
  if (!decoder.Start(carrier + at, input, largestDictionary)) return std::nullopt;
  std::string content;
  unsigned char piece[4096];
  for (;;) {
    std::size_t count = sizeof piece;
    const package::LzmaStep step = decoder.Decode(piece, count);
    content.append(piece, piece + count);
    // A few bytes of LZMA can stand for many more; past this the fuzzer
    // learns nothing new.
    if (step == package::LzmaStep::kEnded) break;
    if (step != package::LzmaStep::kGoesOn || content.size() > (std::size_t{16} << 20)) return std::nullopt;
  }
  std::uint32_t stored = 0;
  for (std::size_t i = 0; i < 4; ++i) stored |= std::uint32_t{carrier[at + package::kLzmaPropertiesSize + i]} << (8 * i);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  if (input.left != 0 || crc != stored) return std::nullopt;
  return content;
}

// A stream of either codec, whole when it ends exactly at its length.
std::optional<std::string> Stream(const std::uint8_t* carrier, std::uint64_t at, std::uint64_t length, bool lzma,
                                  std::uint32_t largestDictionary = package::kLargestLzmaDictionary) {
  return lzma ? LzmaWhole(carrier, at, length, largestDictionary) : Exactly(carrier, at, length);
}

// A run of solid deltas' three streams, each inflated whole when it ends at
// its length, and how much of each the run's deltas so far took.
struct DeltaRun {
  std::optional<std::string> streams[package::kDeltaStreamCount];
  std::size_t taken[package::kDeltaStreamCount] = {};
  std::size_t last = 0;  // the peek of the run's latest delta

  bool TakenWhole() const {
    for (std::size_t s = 0; s < package::kDeltaStreamCount; ++s) {
      if (!streams[s] || taken[s] != streams[s]->size()) return false;
    }
    return true;
  }

  // Takes one delta's share of each stream into `share`: its triples up to
  // `newSize` (and a triple past it, which the rebuild then refuses), the
  // runs of differences that its copies take, which may not cross into
  // the next delta, and the bytes its insertions take. False when a
  // stream does not hold them or a run crosses.
  bool Take(std::uint64_t newSize, std::string (&share)[package::kDeltaStreamCount]) {
    for (const auto& stream : streams) {
      if (!stream) return false;
    }
    const std::string& control = *streams[package::kControlStream];
    unsigned __int128 written = 0, copies = 0, inserts = 0;
    std::size_t at = taken[package::kControlStream];
    while (written < newSize && control.size() - at >= 24) {
      const auto* triple = reinterpret_cast<const std::uint8_t*>(control.data() + at);
      std::uint64_t copy = 0, insert = 0;
      for (int i = 7; i >= 0; --i) {
        copy = (copy << 8) | triple[i];
        insert = (insert << 8) | triple[8 + i];
      }
      copies += copy;
      inserts += insert;
      written += copy + insert;
      at += 24;
    }
    share[package::kControlStream] = control.substr(taken[package::kControlStream], at - taken[package::kControlStream]);
    taken[package::kControlStream] = at;
    const std::string& runs = *streams[package::kDifferenceStream];
    at = taken[package::kDifferenceStream];
    for (unsigned __int128 counted = 0; counted < copies;) {
      for (int field = 0; field < 2; ++field) {
        std::uint64_t value = 0;
        Entries in{runs, at};
        if (!in.Number(value)) return false;
        at = in.at;
        counted += value;
        if (field == 1) {
          if (runs.size() - at < value) return false;
          at += static_cast<std::size_t>(value);
        }
      }
      if (counted > copies) return false;
    }
    share[package::kDifferenceStream] = runs.substr(taken[package::kDifferenceStream], at - taken[package::kDifferenceStream]);
    taken[package::kDifferenceStream] = at;
    const std::string& insertions = *streams[package::kInsertionStream];
    if (inserts > insertions.size() - taken[package::kInsertionStream]) return false;
    share[package::kInsertionStream] = insertions.substr(taken[package::kInsertionStream], static_cast<std::size_t>(inserts));
    taken[package::kInsertionStream] += static_cast<std::size_t>(inserts);
    return true;
  }
};

}  // namespace

std::optional<std::vector<RecordPeek>> PeekIndex(const std::uint8_t* carrier, std::uint64_t start,
                                                 std::uint64_t trailer, const std::wstring& installDir) {
  if (trailer - start < package::kIndexHeadSize || std::string(carrier + start, carrier + start + 4) != "indx") {
    return std::nullopt;
  }
  const std::string head(carrier + start + 4, carrier + start + package::kIndexHeadSize);
  Entries fields{head};
  std::uint64_t version = 0, count = 0, compressed = 0, inflated = 0;
  fields.Fixed(version, 2);
  fields.Fixed(count, 4);
  fields.Fixed(compressed, 4);
  fields.Fixed(inflated, 4);
  std::uint64_t data = start + package::kIndexHeadSize + compressed;
  if (version < package::kFirstIndexVersion || version > package::kIndexVersion || data > trailer) {
    return std::nullopt;
  }
  const std::optional<std::string> bytes = Exactly(carrier, start + package::kIndexHeadSize, compressed);
  if (!bytes || bytes->size() != inflated) return std::nullopt;
  Entries in{*bytes};
  std::vector<RecordPeek> peeks;
  std::wstring previous;
  // The solid stream of files in hand, inflated whole, how much of it is
  // taken, and whether it is open for the next solid file; the solid
  // deltas' run in hand.
  bool inSolid = false;
  bool previousSolidFile = false;
  std::optional<std::string> solid;
  std::size_t solidTaken = 0;
  bool inDeltaRun = false;
  DeltaRun deltaRun;
  for (std::uint64_t i = 0; i < count; ++i) {
    RecordPeek peek;
    std::uint64_t kind = 0, flags = 0;
    if (!in.Fixed(kind, 1) || !in.Fixed(flags, 1) || !in.Path(previous, peek.path) || kind < 1 || kind > 5) {
      return std::nullopt;
    }
    // From version 3, LZMA on the streams an entry's data opens.
    const std::uint64_t lzma = version >= package::kIndexVersion ? (flags >> 3) & 7 : 0;
    if ((flags & ~std::uint64_t{package::kEntryBased | package::kEntrySolid | package::kEntryAlternative} &
         ~(lzma << 3)) != 0) {
      return std::nullopt;
    }
    peek.alternative = (flags & package::kEntryAlternative) != 0;
    const bool based = (flags & package::kEntryBased) != 0;
    const bool isSolid = (flags & package::kEntrySolid) != 0;
    const PeekKind kinds[] = {PeekKind::kFile, based ? PeekKind::kBasedDelta : PeekKind::kDelta, PeekKind::kCopy,
                              PeekKind::kRemoval, PeekKind::kFolder};
    peek.kind = kinds[kind - 1];
    const bool isDelta = peek.kind == PeekKind::kDelta || peek.kind == PeekKind::kBasedDelta;
    const bool solidDeltas = version >= package::kSolidDeltaIndexVersion;
    if (lzma != 0 && !(kind == 1 && lzma == 1) && !isDelta) return std::nullopt;
    if (based != (peek.kind == PeekKind::kBasedDelta || peek.kind == PeekKind::kCopy) ||
        (isSolid && peek.kind != PeekKind::kFile && !(solidDeltas && isDelta))) {
      return std::nullopt;
    }
    std::uint64_t unused = 0, crc = 0;
    const bool writes = peek.kind != PeekKind::kRemoval && peek.kind != PeekKind::kFolder;
    if (peek.alternative) {
      // One more way to the file of the entry before, which is a delta or
      // a copy (a whole file comes last), or one more content of a removal's
      // file; neither is solid, and the path is the one before.
      const RecordPeek* before = peeks.empty() ? nullptr : &peeks.back();
      if (before == nullptr || isSolid || before->solid || peek.path != before->path ||
          peek.kind == PeekKind::kFolder || before->kind == PeekKind::kFolder || before->kind == PeekKind::kFile ||
          (peek.kind == PeekKind::kRemoval) != (before->kind == PeekKind::kRemoval)) {
        return std::nullopt;
      }
      peek.newSize = before->newSize;
      peek.newCrc = before->newCrc;
    } else {
      if (writes && !(in.Fixed(unused, 8) && in.Fixed(unused, 8) && in.Fixed(unused, 8))) return std::nullopt;
      if ((peek.kind == PeekKind::kFile || isDelta) && !in.Number(peek.newSize)) return std::nullopt;
      if (isDelta && !in.Fixed(crc, 4)) return std::nullopt;
      peek.newCrc = static_cast<std::uint32_t>(crc);
    }
    if (writes && peek.kind != PeekKind::kFile && !(in.Number(peek.oldSize) && in.Fixed(crc, 4))) return std::nullopt;
    if (peek.kind == PeekKind::kRemoval && !(in.Number(peek.oldSize) && in.Fixed(crc, 4))) return std::nullopt;
    peek.oldCrc = static_cast<std::uint32_t>(crc);
    if (peek.kind == PeekKind::kCopy) {
      if (peek.alternative && (peek.oldSize != peek.newSize || peek.oldCrc != peek.newCrc)) return std::nullopt;
      peek.newSize = peek.oldSize;
      peek.newCrc = peek.oldCrc;
    }
    if (based && !in.Path(peek.path, peek.basePath)) return std::nullopt;
    peek.checksRead = peek.kind != PeekKind::kFile && peek.kind != PeekKind::kFolder;
    peek.headWhole = true;
    std::uint64_t lengths[package::kDeltaStreamCount] = {};
    std::uint64_t length = 0;
    if (peek.kind == PeekKind::kFile && !in.Number(length)) return std::nullopt;
    if (isDelta) {
      for (std::uint64_t& stream : lengths) {
        if (!in.Number(stream) || stream > 0xFFFFFFFFu) return std::nullopt;
        length += stream;
      }
    }
    if (length > trailer - data) return std::nullopt;
    if (lzma != 0 && length == 0) return std::nullopt;
    const bool solidFile = isSolid && peek.kind == PeekKind::kFile;
    // A solid file that opens no stream goes on with the last one; in the
    // first version only right after it.
    if (solidFile && length == 0 && !(solidDeltas ? inSolid : previousSolidFile)) return std::nullopt;
    previousSolidFile = solidFile;
    inSolid = inSolid || solidFile;
    if (solidFile && length != 0) {
      solid = Stream(carrier, data, length, lzma != 0);
      solidTaken = 0;
    }
    const bool solidDelta = isSolid && isDelta;
    if (solidDelta && length == 0 && !inDeltaRun) return std::nullopt;
    if (solidDelta && length != 0 && (lengths[0] == 0 || lengths[1] == 0 || lengths[2] == 0)) return std::nullopt;
    if (solidDelta && length != 0) {
      // The run before ends with its latest delta, which must take its
      // streams whole.
      if (inDeltaRun && !deltaRun.TakenWhole()) peeks[deltaRun.last].deltaWhole = false;
      deltaRun = DeltaRun{};
      std::uint64_t at = data;
      for (std::size_t s = 0; s < package::kDeltaStreamCount; ++s) {
        deltaRun.streams[s] =
            Stream(carrier, at, lengths[s], (lzma >> s & 1) != 0, package::kLargestSolidDeltaLzmaDictionary);
        at += lengths[s];
      }
      inDeltaRun = true;
    }
    peek.streamStart = static_cast<long>(data);
    peek.solid = isSolid;
    if (peek.kind == PeekKind::kFile && !isSolid) peek.content = Stream(carrier, data, length, lzma != 0);
    if (isSolid && solid && solid->size() - solidTaken >= peek.newSize) {
      // Its slice, when the stream inflates whole and holds it.
      peek.content = solid->substr(solidTaken, peek.newSize);
      solidTaken += peek.newSize;
    }
    if (solidDelta) {
      peek.runWhole = deltaRun.streams[0] && deltaRun.streams[1] && deltaRun.streams[2];
      peek.deltaWhole = deltaRun.Take(peek.newSize, peek.deltaStreams);
      deltaRun.last = peeks.size();
    } else if (isDelta) {
      peek.deltaWhole = true;
      std::uint64_t at = data;
      for (std::size_t s = 0; s < package::kDeltaStreamCount; ++s) {
        const std::optional<std::string> stream = Stream(carrier, at, lengths[s], (lzma >> s & 1) != 0);
        peek.deltaWhole = peek.deltaWhole && stream.has_value();
        if (stream) peek.deltaStreams[s] = *stream;
        at += lengths[s];
      }
    }
    data += length;
    peek.streamEnd = static_cast<long>(data);
    peek.destination = installDir;
    if (!platform::JoinPath(peek.destination, peek.path)) peek.destination.clear();
    previous = peek.path;
    peeks.push_back(peek);
  }
  if (in.at != bytes->size() || data != trailer) return std::nullopt;
  if (inDeltaRun && !deltaRun.TakenWhole()) peeks[deltaRun.last].deltaWhole = false;
  return peeks;
}

}  // namespace fuzz
