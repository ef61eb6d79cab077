// The index writer: entries coded as layout.h gives them, compressed at
// zlib's strongest level, since an index is small and read once.
#include "package/index_writer.h"

#include <zlib.h>

#include <limits>

#include "package/fields.h"
#include "package/layout.h"
#include "package/record_writer.h"

namespace package {
namespace {

// Appends `value` as LEB128, seven bits at a time from the lowest, with the high bit set on every
// byte but the last: 300 gives 0xAC then 0x02, and 0 still gives one byte, 0x00.
void AppendNumber(RecordBytes& out, std::uint64_t value) {
  do {
    const auto low = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
    out.push_back(value != 0 ? static_cast<unsigned char>(low | 0x80) : low);
  } while (value != 0);
}

// The units `path` shares with `previous`, then the rest.
void AppendCodedPath(RecordBytes& out, const std::wstring& previous, const std::wstring& path) {
  // Counts the leading units the two paths share: after ".\a\b.dll", ".\a\c.dll" is coded as 4,
  // then 5, then the five units of "c.dll", each as two bytes little endian.
  std::size_t shared = 0;
  while (shared < previous.size() && shared < path.size() && previous[shared] == path[shared]) ++shared;
  AppendNumber(out, shared);
  AppendNumber(out, path.size() - shared);
  for (std::size_t i = shared; i < path.size(); ++i) AppendLittleEndian(out, static_cast<std::uint16_t>(path[i]), 2);
}

// Refuses an empty path, one that FitsPackagePath rejects, or one with a NUL unit inside it.
bool Codable(const std::wstring& path) {
  return !path.empty() && FitsPackagePath(path) && path.find(L'\0') == std::wstring::npos;
}

}  // namespace

// Each entry is a kind byte, a flags byte, its path coded against the previous entry's path, and
// then only the fields its kind and flags call for. Kinds without an entry kind are refused.
bool IndexWriter::Add(RecordKind kind, const RecordHead& head) {
  EntryKind entry;
  switch (kind) {
    case RecordKind::kFile:
      entry = EntryKind::kFile;
      break;
    case RecordKind::kDelta:
    case RecordKind::kBasedDelta:
      entry = EntryKind::kDelta;
      break;
    case RecordKind::kCopy:
      entry = EntryKind::kCopy;
      break;
    case RecordKind::kRemoval:
      entry = EntryKind::kRemoval;
      break;
    case RecordKind::kFolder:
      entry = EntryKind::kFolder;
      break;
    default:
      return false;
  }
  // Based deltas and copies name a base path as well as their own path.
  const bool based = kind == RecordKind::kBasedDelta || kind == RecordKind::kCopy;
  // The count has to fit in the 32-bit field that Write puts in the header.
  if (!Codable(head.path) || (based && !Codable(head.basePath)) || count_ == std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  const bool alternative = head.alternative;
  // An alternative has to follow an entry for the same path, and it may not be a folder or be
  // solid.
  if (alternative && (count_ == 0 || head.path != previous_ || entry == EntryKind::kFolder || head.solid)) return false;
  entries_.push_back(static_cast<unsigned char>(entry));
  const bool solid = (entry == EntryKind::kFile || entry == EntryKind::kDelta) && head.solid;
  // LZMA on the streams the entry's data opens: a whole file's one, a
  // delta's of its own (layout.h).
  unsigned lzma = 0;
  // A whole file opens one stream and a delta opens kDeltaStreamCount. Bit i of `lzma` marks
  // stream i, and the product with kEntryLzma places these bits in the flags byte.
  const std::size_t streams = entry == EntryKind::kFile ? 1 : entry == EntryKind::kDelta ? std::size_t{kDeltaStreamCount} : 0;
  for (std::size_t i = 0; i < streams; ++i) {
    if (head.codecs[i] == StreamCodec::kLzma) lzma |= 1u << i;
  }
  if (lzma != 0 && head.dataLength == 0) return false;
  // Once any entry uses LZMA, the flag stays set, and Write then picks the index version from it.
  lzmaStreams_ = lzmaStreams_ || lzma != 0;
  entries_.push_back(static_cast<unsigned char>((based ? kEntryBased : 0) | (solid ? kEntrySolid : 0) |
                                                (alternative ? kEntryAlternative : 0) | lzma * kEntryLzma));
  AppendCodedPath(entries_, previous_, head.path);
  // An alternative builds the file of the entry before it: its times and
  // new file are that entry's.
  if (!alternative && (entry == EntryKind::kFile || entry == EntryKind::kDelta || entry == EntryKind::kCopy)) {
    AppendFileTimes(entries_, head.times);
  }
  if (!alternative && (entry == EntryKind::kFile || entry == EntryKind::kDelta)) {
    AppendNumber(entries_, head.newFile.size);
  }
  if (!alternative && entry == EntryKind::kDelta) AppendLittleEndian(entries_, head.newFile.crc, 4);
  if (entry == EntryKind::kDelta || entry == EntryKind::kCopy || entry == EntryKind::kRemoval) {
    AppendNumber(entries_, head.oldFile.size);
    AppendLittleEndian(entries_, head.oldFile.crc, 4);
  }
  // The base path is coded against the entry's own path, not the previous entry's.
  if (based) AppendCodedPath(entries_, head.path, head.basePath);
  if (entry == EntryKind::kFile) AppendNumber(entries_, head.dataLength);
  if (entry == EntryKind::kDelta) {
    for (const std::uint32_t length : head.streamLengths) AppendNumber(entries_, length);
  }
  previous_ = head.path;
  ++count_;
  return true;
}

// Writes the tag, the version, the entry count, then the compressed and raw sizes, each checked to
// fit in 32 bits, followed by the bytes compress2 produced into a buffer of compressBound's
// worst-case size.
bool IndexWriter::Write(std::FILE* out) const {
  if (entries_.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  uLongf size = compressBound(static_cast<uLong>(entries_.size()));
  RecordBytes compressed(size);
  if (compress2(compressed.data(), &size, entries_.data(), static_cast<uLong>(entries_.size()), Z_BEST_COMPRESSION) !=
          Z_OK ||
      size > std::numeric_limits<std::uint32_t>::max()) {
    return false;
  }
  // An index without LZMA stays readable by the programs that know no LZMA.
  const std::uint16_t version = lzmaStreams_ ? kIndexVersion : kSolidDeltaIndexVersion;
  return WriteTag(out, kIndexTag) && WriteU16(out, version) && WriteU32(out, count_) &&
         WriteU32(out, static_cast<std::uint32_t>(size)) &&
         WriteU32(out, static_cast<std::uint32_t>(entries_.size())) &&
         std::fwrite(compressed.data(), 1, size, out) == size;
}

}  // namespace package
