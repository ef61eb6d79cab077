// The package reader: the first layout's records as they come, or an
// update patch's index inflated and decoded whole, then its entries handed
// out with the carrier set on their data.
#include "package/package_reader.h"

#include <limits>

#include "package/delta_instructions.h"
#include "package/fields.h"
#include "package/layout.h"
#include "platform/file_position.h"

namespace package {
namespace {

// The entries inflated, taken as far as the index said they go.
class BoundedBytes final : public InflateSink {
 public:
  BoundedBytes(std::vector<unsigned char>& bytes, std::uint32_t limit) : bytes_(bytes), limit_(limit) {}
  bool Write(const unsigned char* bytes, std::size_t count) override {
    if (count > limit_ - bytes_.size()) return false;
    bytes_.insert(bytes_.end(), bytes, bytes + count);
    return true;
  }

 private:
  std::vector<unsigned char>& bytes_;
  std::uint32_t limit_;
};

// Takes content and instructions that nobody reads and keeps nothing.
class Nowhere final : public InflateSink, public DeltaTarget {
 public:
  bool Write(const unsigned char*, std::size_t) override { return true; }
  bool Copy(std::uint64_t, const unsigned char*, std::size_t) override { return true; }
  bool Insert(const unsigned char*, std::size_t) override { return true; }
};

InflateResult InflateResultOf(StreamRead read) {
  return read == StreamRead::kCutShort ? InflateResult::kCutShort : InflateResult::kDamaged;
}

// Decodes the entries' fields from bytes in memory; every read fails past
// the end.
class EntryBytes {
 public:
  explicit EntryBytes(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }

  bool Byte(std::uint8_t& value) {
    if (at_ >= bytes_.size()) return false;
    value = bytes_[at_++];
    return true;
  }
  bool Fixed(std::uint64_t& value, std::size_t size) {
    if (bytes_.size() - at_ < size) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint64_t{bytes_[at_ + i]} << (8 * i);
    at_ += size;
    return true;
  }
  bool Crc(std::uint32_t& crc) {
    std::uint64_t value = 0;
    if (!Fixed(value, 4)) return false;
    crc = static_cast<std::uint32_t>(value);
    return true;
  }
  // A LEB128 u64: at most kMaxRunCountSize bytes, none of them past 64 bits.
  bool Number(std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < kMaxRunCountSize; ++i) {
      std::uint8_t byte = 0;
      if (!Byte(byte)) return false;
      const std::uint64_t bits = byte & 0x7F;
      if (i == kMaxRunCountSize - 1 && bits > 1) return false;
      value |= bits << (7 * i);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  // A path coded against `previous`: the units shared, then the rest. A
  // whole path of 1 to 65,535 units without a unit of value 0.
  bool Path(const std::wstring& previous, std::wstring& path) {
    std::uint64_t shared = 0;
    std::uint64_t rest = 0;
    if (!Number(shared) || !Number(rest) || shared > previous.size() ||
        rest > std::numeric_limits<std::uint16_t>::max() - shared || shared + rest == 0) {
      return false;
    }
    path.assign(previous, 0, static_cast<std::size_t>(shared));
    for (std::uint64_t i = 0; i < rest; ++i) {
      std::uint64_t unit = 0;
      if (!Fixed(unit, 2) || unit == 0) return false;
      path += static_cast<wchar_t>(unit);
    }
    return true;
  }
  bool Times(platform::FileTimes& times) {
    return Fixed(times.creation, kFileTimeSize) && Fixed(times.lastAccess, kFileTimeSize) &&
           Fixed(times.lastWrite, kFileTimeSize);
  }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
};

enum class EntryRead { kRead, kDamaged, kNewer };

bool IsRemovalKind(RecordKind kind) { return kind == RecordKind::kRemoval; }

// Whether an alternative of `kind` may follow an entry of `before`: one more
// way to build the file that entry builds (a whole file, a delta or a
// copy), or one more content of the file that a removal removes.
bool MayFollow(RecordKind before, RecordKind kind) {
  if (before == RecordKind::kFolder || kind == RecordKind::kFolder) return false;
  return IsRemovalKind(before) == IsRemovalKind(kind);
}

// Decodes one entry of an index of `version` after `before` (null for the
// first) into `kind` and `head`; an alternative takes its path, times and
// new file from `before`.
EntryRead ReadEntry(EntryBytes& in, std::uint16_t version, const RecordHead* before, RecordKind beforeKind, RecordKind& kind,
                    RecordHead& head) {
  std::uint8_t coded = 0;
  std::uint8_t flags = 0;
  if (!in.Byte(coded) || !in.Byte(flags)) return EntryRead::kDamaged;
  const unsigned lzmaStreams = version >= kIndexVersion ? (flags >> 3) & 7u : 0;
  if ((flags & ~(kEntryBased | kEntrySolid | kEntryAlternative) & ~(lzmaStreams << 3)) != 0) return EntryRead::kDamaged;
  const bool based = (flags & kEntryBased) != 0;
  const auto entry = static_cast<EntryKind>(coded);
  head.solid = (flags & kEntrySolid) != 0;
  head.alternative = (flags & kEntryAlternative) != 0;
  for (std::size_t i = 0; i < kDeltaStreamCount; ++i) {
    head.codecs[i] = (lzmaStreams >> i & 1u) != 0 ? StreamCodec::kLzma : StreamCodec::kZlib;
  }
  // LZMA names a stream that the entry's data opens: a whole file's one,
  // or a delta's three.
  if (lzmaStreams != 0 && !(entry == EntryKind::kFile && lzmaStreams == 1) && entry != EntryKind::kDelta) {
    return EntryRead::kDamaged;
  }
  const bool solidDeltas = version >= kSolidDeltaIndexVersion;
  if (head.solid && entry != EntryKind::kFile && !(solidDeltas && entry == EntryKind::kDelta)) {
    return EntryRead::kDamaged;
  }
  const bool writes = entry == EntryKind::kFile || entry == EntryKind::kDelta || entry == EntryKind::kCopy;
  const bool checksBase = entry == EntryKind::kDelta || entry == EntryKind::kCopy || entry == EntryKind::kRemoval;
  switch (entry) {
    case EntryKind::kFile:
      kind = RecordKind::kFile;
      break;
    case EntryKind::kDelta:
      kind = based ? RecordKind::kBasedDelta : RecordKind::kDelta;
      break;
    case EntryKind::kCopy:
      kind = RecordKind::kCopy;
      break;
    case EntryKind::kRemoval:
      kind = RecordKind::kRemoval;
      break;
    case EntryKind::kFolder:
      kind = RecordKind::kFolder;
      break;
    default:
      return EntryRead::kDamaged;
  }
  // Only a delta may have its base at another path, and a copy always has.
  if (based != (kind == RecordKind::kBasedDelta || kind == RecordKind::kCopy)) return EntryRead::kDamaged;
  // An alternative follows an entry of its path and sort, and neither is
  // part of a solid stream: the one not taken is passed over unread.
  // A whole file names no CRC-32 of the file the run builds: it comes last.
  if (head.alternative && (before == nullptr || !MayFollow(beforeKind, kind) || head.solid || before->solid ||
                           beforeKind == RecordKind::kFile)) {
    return EntryRead::kDamaged;
  }
  head.indexed = true;
  const std::wstring previous = before != nullptr ? before->path : std::wstring();
  if (!in.Path(previous, head.path)) return EntryRead::kDamaged;
  if (head.alternative) {
    if (head.path != previous) return EntryRead::kDamaged;
    head.times = before->times;
    head.newFile = before->newFile;
  } else {
    if (writes && !in.Times(head.times)) return EntryRead::kDamaged;
    if ((entry == EntryKind::kFile || entry == EntryKind::kDelta) && !in.Number(head.newFile.size)) {
      return EntryRead::kDamaged;
    }
    if (entry == EntryKind::kDelta && !in.Crc(head.newFile.crc)) return EntryRead::kDamaged;
  }
  if (checksBase && !(in.Number(head.oldFile.size) && in.Crc(head.oldFile.crc))) return EntryRead::kDamaged;
  // A copy writes its base's bytes, as its record in the first layout
  // says; as an alternative, the file the entries before it build.
  if (entry == EntryKind::kCopy) {
    if (head.alternative && !(head.oldFile == head.newFile)) return EntryRead::kDamaged;
    head.newFile = head.oldFile;
  }
  if (based && !in.Path(head.path, head.basePath)) return EntryRead::kDamaged;
  if (entry == EntryKind::kFile && !in.Number(head.dataLength)) return EntryRead::kDamaged;
  if (entry == EntryKind::kDelta) {
    for (std::uint32_t& length : head.streamLengths) {
      std::uint64_t value = 0;
      if (!in.Number(value) || value > std::numeric_limits<std::uint32_t>::max()) return EntryRead::kDamaged;
      length = static_cast<std::uint32_t>(value);
      head.dataLength += value;
    }
    // A solid delta opens its run's three streams or goes on with them.
    if (head.solid && head.dataLength != 0 &&
        (head.streamLengths[0] == 0 || head.streamLengths[1] == 0 || head.streamLengths[2] == 0)) {
      return EntryRead::kDamaged;
    }
  }
  // A solid file that goes on with its run's stream opens none.
  if (lzmaStreams != 0 && head.dataLength == 0) return EntryRead::kDamaged;
  return EntryRead::kRead;
}

}  // namespace

OpenResult PackageReader::Open(std::FILE* carrier, const PackageBounds& bounds) {
  carrier_ = carrier;
  indexed_ = false;
  current_ = nullptr;
  contentPending_ = false;
  skipped_ = false;
  entries_.clear();
  work_.clear();
  next_ = 0;
  trailer_ = bounds.end - kTrailerSize;
  RecordTag tag;
  if (!platform::SeekTo(carrier, bounds.start) || !ReadTag(carrier, tag) || !TagEquals(tag, kIndexTag)) {
    return platform::SeekTo(carrier, bounds.start) ? OpenResult::kRecords : OpenResult::kDamagedIndex;
  }
  std::uint16_t version = 0;
  std::uint32_t count = 0;
  std::uint32_t compressed = 0;
  std::uint32_t inflated = 0;
  if (!ReadU16(carrier, version) || !ReadU32(carrier, count) || !ReadU32(carrier, compressed) ||
      !ReadU32(carrier, inflated)) {
    return OpenResult::kDamagedIndex;
  }
  if (version < kFirstIndexVersion || version > kIndexVersion) return OpenResult::kNewerIndex;
  dataStart_ = bounds.start + kIndexHeadSize + compressed;
  if (dataStart_ > trailer_) return OpenResult::kDamagedIndex;
  // Grown as the stream inflates, never past what the index said: a count
  // or a length that lies costs no more memory than the entries there are.
  std::vector<unsigned char> bytes;
  BoundedBytes sink(bytes, inflated);
  if (InflateRecordStream(carrier, sink) != InflateResult::kComplete || bytes.size() != inflated ||
      platform::PositionOf(carrier) != dataStart_) {
    return OpenResult::kDamagedIndex;
  }
  EntryBytes in(bytes);
  std::uint64_t dataBytes = 0;
  // The last solid file and the last solid delta so far: the run each
  // belongs to ends with it when another run of its kind opens, or the
  // index ends.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t lastSolid[2] = {kNone, kNone};
  for (std::uint32_t i = 0; i < count; ++i) {
    Entry entry{RecordKind::kFile, RecordHead{}};
    const Entry* before = entries_.empty() ? nullptr : &entries_.back();
    const EntryRead read = ReadEntry(in, version, before != nullptr ? &before->head : nullptr,
                                     before != nullptr ? before->kind : RecordKind::kFile, entry.kind, entry.head);
    if (read != EntryRead::kRead) return read == EntryRead::kNewer ? OpenResult::kNewerIndex : OpenResult::kDamagedIndex;
    if (entry.head.solid) {
      std::size_t& last = lastSolid[entry.kind == RecordKind::kFile ? 0 : 1];
      // A solid entry that opens no stream goes on with the run before it;
      // in the first version only right after it.
      const bool goesOn = entry.head.dataLength == 0;
      const bool runOpen = last != kNone && (version >= kSolidDeltaIndexVersion || last + 1 == entries_.size());
      if (goesOn && !runOpen) return OpenResult::kDamagedIndex;
      if (!goesOn && last != kNone) entries_[last].endsSolid = true;
      last = entries_.size();
    }
    if (entry.head.dataLength > trailer_ - dataStart_ - dataBytes) return OpenResult::kDamagedIndex;
    dataBytes += entry.head.dataLength;
    // A file's alternatives count no work: the update takes one of them,
    // and the first stands for it.
    const std::uint64_t work = entry.head.alternative ? 0 : WorkOf(entry.kind, entry.head, entry.head.newFile.size);
    work_.push_back(RecordWork{work, static_cast<std::uint32_t>(entry.head.dataLength)});
    entries_.push_back(std::move(entry));
  }
  if (!in.AtEnd() || dataBytes != trailer_ - dataStart_) return OpenResult::kDamagedIndex;
  for (const std::size_t last : lastSolid) {
    if (last != kNone) entries_[last].endsSolid = true;
  }
  indexed_ = true;
  position_ = dataStart_;
  return OpenResult::kIndexed;
}

RecordKind PackageReader::Next(RecordHead& head) {
  if (!indexed_) return ReadRecordHead(carrier_, head);
  if (skipped_) {
    // The data of the entry before was passed over unread.
    skipped_ = false;
    contentPending_ = false;
    if (!platform::SeekTo(carrier_, position_)) return RecordKind::kDataMisplaced;
  } else {
    if (!TakePendingContent()) return RecordKind::kDataMisplaced;
    // Every reader of the data leaves the carrier where the entry's data
    // ends: a stream that ends before its length does not describe the
    // package.
    if (platform::PositionOf(carrier_) != position_) return RecordKind::kDataMisplaced;
  }
  if (next_ == entries_.size()) return ReadRecordHead(carrier_, head);
  current_ = &entries_[next_++];
  head = current_->head;
  const std::uint64_t data = position_;
  position_ += head.dataLength;
  if (!head.solid) return current_->kind;
  // A solid run's streams begin at the data of the entry that opens them;
  // each cursor reads from its own place, wherever the carrier goes.
  bool started = true;
  if (current_->kind == RecordKind::kFile) {
    if (head.dataLength != 0) started = solidFile_.Start(carrier_, data, head.dataLength, head.codecs[0]);
  } else {
    std::uint64_t at = data;
    for (std::size_t i = 0; i < kDeltaStreamCount && head.dataLength != 0; ++i) {
      started = started && solidDeltas_.streams[i].Start(carrier_, at, head.streamLengths[i], head.codecs[i],
                                                          kLargestSolidDeltaLzmaDictionary);
      at += head.streamLengths[i];
    }
    solidDeltas_.last = current_->endsSolid;
    solidDeltas_.taken = false;
    head.solidStreams = &solidDeltas_;
  }
  // An LZMA stream's head is read as its cursor starts: the carrier goes
  // back onto the entry's data.
  if (!started || !platform::SeekTo(carrier_, data)) return RecordKind::kDataMisplaced;
  contentPending_ = true;
  return current_->kind;
}

bool PackageReader::TakePendingContent() {
  if (!contentPending_) return true;
  Nowhere nowhere;
  if (current_->kind == RecordKind::kFile) return InflateContent(nowhere) == InflateResult::kComplete;
  contentPending_ = false;
  if (solidDeltas_.taken) return true;
  // From the entry's data, wherever its reader left the carrier (one that
  // skips the instructions seeks past their lengths).
  RecordHead head = current_->head;
  head.solidStreams = &solidDeltas_;
  return platform::SeekTo(carrier_, position_ - head.dataLength) &&
         ReadDeltaInstructions(carrier_, head, nowhere) == DeltaResult::kComplete;
}

void PackageReader::Skip() { skipped_ = indexed_ && current_ != nullptr && !current_->head.solid; }

std::size_t PackageReader::AlternativesAfter() const {
  std::size_t count = 0;
  while (next_ + count < entries_.size() && entries_[next_ + count].head.alternative) ++count;
  return count;
}

const RecordHead& PackageReader::Upcoming(std::size_t index, RecordKind& kind) const {
  const Entry& entry = entries_[next_ + index];
  kind = entry.kind;
  return entry.head;
}

InflateResult PackageReader::InflateContent(InflateSink& sink) {
  const bool solid = current_ != nullptr && current_->head.solid;
  const RecordHead* head = current_ != nullptr ? &current_->head : nullptr;
  if (head == nullptr || (!solid && head->codecs[0] == StreamCodec::kZlib)) return InflateRecordStream(carrier_, sink);
  contentPending_ = false;
  // A whole file's own LZMA stream is read by its length, as a solid
  // run's stream is, with a decoder whose dictionary goes with the call.
  StreamCursor own;
  if (!solid && !own.Start(carrier_, position_ - head->dataLength, head->dataLength, head->codecs[0])) {
    return InflateResult::kDamaged;
  }
  StreamCursor& stream = solid ? solidFile_ : own;
  // The file's bytes out, and for the last file of the run (or a stream of
  // its own) the stream's end, exactly at its length. A run may end with a
  // file that only empty files follow.
  unsigned char output[StreamChunkSize];
  for (std::uint64_t left = head->newFile.size; left > 0;) {
    const std::size_t step = left < sizeof output ? static_cast<std::size_t>(left) : sizeof output;
    const StreamRead read = stream.Read(output, step);
    if (read != StreamRead::kComplete) return InflateResultOf(read);
    if (!sink.Write(output, step)) return InflateResult::kSinkFailed;
    left -= step;
  }
  if (!solid || current_->endsSolid) {
    const StreamRead read = stream.Finish();
    if (read != StreamRead::kComplete) return InflateResultOf(read);
  }
  // Where the entry's data ends, as after a stream of its own.
  return platform::SeekTo(carrier_, position_) ? InflateResult::kComplete : InflateResult::kCutShort;
}

}  // namespace package
