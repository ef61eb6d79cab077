// The package reader: the first layout's records as they come, or an
// update patch's index inflated and decoded whole, then its entries handed
// out with the carrier set on their data.
#include "package/package_reader.h"

#include <limits>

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

// Takes content that nobody reads and keeps nothing.
class Nowhere final : public InflateSink {
 public:
  bool Write(const unsigned char*, std::size_t) override { return true; }
};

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

// Decodes one entry after `before` (null for the first) into `kind` and
// `head`; an alternative takes its path, times and new file from `before`.
EntryRead ReadEntry(EntryBytes& in, const RecordHead* before, RecordKind beforeKind, RecordKind& kind,
                    RecordHead& head) {
  std::uint8_t coded = 0;
  std::uint8_t flags = 0;
  if (!in.Byte(coded) || !in.Byte(flags)) return EntryRead::kDamaged;
  if ((flags & ~(kEntryBased | kEntrySolid | kEntryAlternative)) != 0) return EntryRead::kDamaged;
  const bool based = (flags & kEntryBased) != 0;
  const auto entry = static_cast<EntryKind>(coded);
  head.solid = (flags & kEntrySolid) != 0;
  head.alternative = (flags & kEntryAlternative) != 0;
  if (head.solid && entry != EntryKind::kFile) return EntryRead::kDamaged;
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
  }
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
  if (version != kIndexVersion) return OpenResult::kNewerIndex;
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
  for (std::uint32_t i = 0; i < count; ++i) {
    Entry entry{RecordKind::kFile, RecordHead{}};
    const Entry* before = entries_.empty() ? nullptr : &entries_.back();
    const EntryRead read = ReadEntry(in, before != nullptr ? &before->head : nullptr,
                                     before != nullptr ? before->kind : RecordKind::kFile, entry.kind, entry.head);
    if (read != EntryRead::kRead) return read == EntryRead::kNewer ? OpenResult::kNewerIndex : OpenResult::kDamagedIndex;
    // A solid file that opens no stream goes on with the one before it.
    const bool goesOn = entry.head.solid && entry.head.dataLength == 0;
    const bool afterSolid = !entries_.empty() && entries_.back().head.solid;
    if (goesOn && !afterSolid) return OpenResult::kDamagedIndex;
    if (afterSolid && !goesOn) entries_.back().endsSolid = true;
    if (entry.head.dataLength > trailer_ - dataStart_ - dataBytes) return OpenResult::kDamagedIndex;
    dataBytes += entry.head.dataLength;
    // A file's alternatives count no work: the update takes one of them,
    // and the first stands for it.
    const std::uint64_t work = entry.head.alternative ? 0 : WorkOf(entry.kind, entry.head, entry.head.newFile.size);
    work_.push_back(RecordWork{work, static_cast<std::uint32_t>(entry.head.dataLength)});
    entries_.push_back(std::move(entry));
  }
  if (!in.AtEnd() || dataBytes != trailer_ - dataStart_) return OpenResult::kDamagedIndex;
  if (!entries_.empty() && entries_.back().head.solid) entries_.back().endsSolid = true;
  indexed_ = true;
  position_ = dataStart_;
  return OpenResult::kIndexed;
}

RecordKind PackageReader::Next(RecordHead& head) {
  if (!indexed_) return ReadRecordHead(carrier_, head);
  if (contentPending_) {
    Nowhere nowhere;
    if (InflateContent(nowhere) != InflateResult::kComplete) return RecordKind::kDataMisplaced;
  }
  // Every reader of the data leaves the carrier where the data ends: a
  // stream that ends before its length does not describe the package. In
  // the middle of a solid stream the carrier stands wherever its inflater
  // has read to.
  const bool goesOnSolid =
      next_ < entries_.size() && entries_[next_].head.solid && entries_[next_].head.dataLength == 0;
  if (skipped_) {
    // The data of the entry before was passed over unread.
    skipped_ = false;
    if (!platform::SeekTo(carrier_, position_)) return RecordKind::kDataMisplaced;
  } else if (!goesOnSolid && platform::PositionOf(carrier_) != position_) {
    return RecordKind::kDataMisplaced;
  }
  if (next_ == entries_.size()) return ReadRecordHead(carrier_, head);
  current_ = &entries_[next_++];
  head = current_->head;
  position_ += head.dataLength;
  contentPending_ = head.solid;
  if (head.solid && head.dataLength != 0) {
    // A solid stream begins: its inflater starts afresh, with no input.
    solidEnd_ = position_;
    solidReady_ = solidReady_ ? inflateReset(&solid_.get()) == Z_OK : solid_.Init();
    solidEnded_ = false;
    if (!solidReady_) return RecordKind::kDataMisplaced;
    solid_.get().avail_in = 0;
  }
  return current_->kind;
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
  if (current_ == nullptr || !current_->head.solid) return InflateRecordStream(carrier_, sink);
  contentPending_ = false;
  return InflateSolid(current_->head.newFile.size, current_->endsSolid, sink);
}

InflateResult PackageReader::InflateSolid(std::uint64_t count, bool last, InflateSink& sink) {
  z_stream& stream = solid_.get();
  unsigned char output[StreamChunkSize];
  // Asked once a file: nothing but this stream moves the carrier meanwhile.
  const std::optional<std::uint64_t> start = platform::PositionOf(carrier_);
  if (!start || *start > solidEnd_) return InflateResult::kDamaged;
  std::uint64_t at = *start;
  // The file's bytes out, and for the last file of the stream its end,
  // with room for one byte more, which must stay unused. The stream may
  // end with a file that only empty files follow.
  while (count > 0 || (last && !solidEnded_)) {
    if (solidEnded_) return InflateResult::kDamaged;  // a file after the stream's end
    if (stream.avail_in == 0 && at < solidEnd_) {
      const std::uint64_t left = solidEnd_ - at;
      const std::size_t want = left < sizeof solidInput_ ? static_cast<std::size_t>(left) : sizeof solidInput_;
      if (std::fread(solidInput_, 1, want, carrier_) != want) return InflateResult::kCutShort;
      at += want;
      stream.next_in = solidInput_;
      stream.avail_in = static_cast<uInt>(want);
    }
    const std::size_t room = count == 0 ? 1 : count < sizeof output ? static_cast<std::size_t>(count) : sizeof output;
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = room - stream.avail_out;
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return InflateResult::kDamaged;
    if (produced > count) return InflateResult::kDamaged;  // more than the files' sizes
    if (produced != 0 && !sink.Write(output, produced)) return InflateResult::kSinkFailed;
    count -= produced;
    if (result == Z_STREAM_END) {
      if (count != 0) return InflateResult::kDamaged;  // inside this file
      solidEnded_ = true;
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0 && at == solidEnd_) {
      return InflateResult::kCutShort;
    }
  }
  // The last file's stream ends exactly at its length.
  if (last && (stream.avail_in != 0 || at != solidEnd_)) return InflateResult::kDamaged;
  return InflateResult::kComplete;
}

}  // namespace package
