// Writing and reading the update's journal, field by field through the
// stream, with the CRC-32 of each entry kept on the way.
#include "applier/journal.h"

#include <zlib.h>

#include <vector>

#include "package/side_file_names.h"
#include "platform/file_position.h"

namespace applier {
namespace {

constexpr unsigned char kMagic[4] = {'Q', 'V', 'J', 'N'};
constexpr unsigned char kFolderEntry = 'F';
constexpr unsigned char kStepEntry = 'S';
constexpr unsigned char kMoveEntry = 'M';
constexpr unsigned char kSealEntry = 'C';
constexpr unsigned char kUndoEntry = 'U';
constexpr unsigned char kReplacesFlag = 1;
constexpr unsigned char kCheckedFlag = 2;
constexpr std::uint32_t kStepFixedBytes = 1 + 1 + 4 + 3 * 8 + 8 + 4;
constexpr std::uint16_t kFirstVersion = 1;

std::uint32_t TextBytes(const std::wstring& text) { return 2 + 2 * static_cast<std::uint32_t>(text.size()); }

// Writes little-endian fields to a stream and keeps their CRC-32.
class FieldWriter {
 public:
  explicit FieldWriter(std::FILE* stream) : stream_(stream) {}
  void Number(std::uint64_t value, int size) {
    unsigned char bytes[8] = {};
    for (int i = 0; i < size; ++i, value >>= 8) bytes[i] = static_cast<unsigned char>(value & 0xFF);
    ok_ = ok_ && std::fwrite(bytes, 1, static_cast<std::size_t>(size), stream_) == static_cast<std::size_t>(size);
    crc_ = crc32(crc_, bytes, static_cast<uInt>(size));
  }
  void Text(const std::wstring& text) {
    Number(text.size(), 2);
    for (const wchar_t unit : text) Number(static_cast<std::uint16_t>(unit), 2);
  }
  // Writes the CRC-32 of what was written so far, and hands it all to the
  // system.
  bool End() {
    Number(crc_, 4);
    return ok_ && std::fflush(stream_) == 0;
  }

 private:
  std::FILE* stream_;
  uLong crc_ = crc32(0, Z_NULL, 0);
  bool ok_ = true;
};

// Reads what FieldWriter writes; once a read fails, every later one does.
class FieldReader {
 public:
  explicit FieldReader(std::FILE* stream) : stream_(stream) {}
  std::uint64_t Number(int size) {
    unsigned char bytes[8] = {};
    if (!ok_ || std::fread(bytes, 1, static_cast<std::size_t>(size), stream_) != static_cast<std::size_t>(size)) {
      ok_ = false;
      return 0;
    }
    crc_ = crc32(crc_, bytes, static_cast<uInt>(size));
    read_ += static_cast<std::uint32_t>(size);
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
  }
  std::wstring Text() {
    std::wstring text(static_cast<std::size_t>(Number(2)), L'\0');
    for (wchar_t& unit : text) unit = static_cast<wchar_t>(Number(2));
    return text;
  }
  // True when the CRC-32 that follows is the one of what was read.
  bool End() {
    const uLong crc = crc_;
    return Number(4) == crc && ok_;
  }
  std::uint32_t read() const { return read_; }
  bool ok() const { return ok_; }

 private:
  std::FILE* stream_;
  uLong crc_ = crc32(0, Z_NULL, 0);
  std::uint32_t read_ = 0;
  bool ok_ = true;
};

// A step entry's kind: a move is named by an entry of its own.
bool IsKnownKind(StepKind kind) {
  return kind != StepKind::kMove && (UsesPartial(kind) || kind == StepKind::kRemoval || kind == StepKind::kTimes ||
                                     kind == StepKind::kFolder);
}

// Writes an entry whose body is one u32.
bool WriteNumberEntry(std::FILE* stream, unsigned char type, std::uint32_t value) {
  FieldWriter entry(stream);
  entry.Number(type, 1);
  entry.Number(4, 4);
  entry.Number(value, 4);
  return entry.End();
}

void WriteTimes(FieldWriter& entry, const platform::FileTimes& times) {
  entry.Number(times.creation, 8);
  entry.Number(times.lastAccess, 8);
  entry.Number(times.lastWrite, 8);
}

platform::FileTimes ReadTimes(FieldReader& reader) {
  platform::FileTimes times;
  times.creation = reader.Number(8);
  times.lastAccess = reader.Number(8);
  times.lastWrite = reader.Number(8);
  return times;
}

bool IsEntryType(unsigned char type) {
  return type == kFolderEntry || type == kStepEntry || type == kMoveEntry || type == kSealEntry || type == kUndoEntry;
}

// True when a whole entry, its CRC-32 right, begins anywhere in the stream
// after the offset `from`: the entry that failed there was then damaged, not
// torn by a cut, which leaves nothing whole after the tear (entries reach
// the disk in the order written, or a tail of zeros whose size did).
bool AnyEntryAfter(std::FILE* stream, std::uint64_t from) {
  if (!platform::SeekTo(stream, from + 1)) return true;
  std::vector<unsigned char> rest;
  for (int byte; (byte = std::fgetc(stream)) != EOF;) rest.push_back(static_cast<unsigned char>(byte));
  constexpr std::size_t kHead = 5;
  for (std::size_t at = 0; at + kHead + 4 <= rest.size(); ++at) {
    if (!IsEntryType(rest[at])) continue;
    std::uint32_t length = 0;
    for (int i = 4; i >= 1; --i) length = length << 8 | rest[at + static_cast<std::size_t>(i)];
    if (length > rest.size() - at - kHead - 4) continue;
    const std::size_t end = at + kHead + length;
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = stored << 8 | rest[end + static_cast<std::size_t>(i)];
    if (crc32(crc32(0, Z_NULL, 0), rest.data() + at, static_cast<uInt>(kHead + length)) == stored) return true;
  }
  return false;
}

}  // namespace

bool JournalWriter::Begin(const platform::HeldFolder& folder) {
  stream_.reset(folder.CreateNewFile(package::kJournalFileName));
  if (!stream_) return false;
  folder_ = &folder;
  // The run's token, from the new journal's creation time and file number
  // (NTFS's carries a count of the record's reuse). Runs of one folder
  // follow each other (the lock), so these tell them apart; a side name
  // taken all the same fails its exclusive creation, touching nothing.
  const std::optional<platform::FileIdentity> identity = platform::IdentityOfStream(stream_.get());
  platform::FileTimes times;
  if (!identity || !folder.ReadTimes(package::kJournalFileName, times)) return false;
  const std::uint64_t mixed = (times.creation ^ identity->index) * 0x9E3779B97F4A7C15u;
  run_ = static_cast<std::uint32_t>(mixed >> 32);
  FieldWriter head(stream_.get());
  for (const unsigned char byte : kMagic) head.Number(byte, 1);
  head.Number(kJournalVersion, 2);
  head.Number(run_, 4);
  return head.End() && Flush();
}

bool JournalWriter::AddFolder(const std::wstring& relativePath) {
  FieldWriter entry(stream_.get());
  entry.Number(kFolderEntry, 1);
  entry.Number(TextBytes(relativePath), 4);
  entry.Text(relativePath);
  return entry.End();
}

bool JournalWriter::AddStep(const JournalStep& step) {
  const std::wstring* texts[] = {&step.destination, &step.source, &step.partial, &step.backup};
  std::uint32_t length = kStepFixedBytes;
  for (const std::wstring* text : texts) length += TextBytes(*text);
  FieldWriter entry(stream_.get());
  entry.Number(kStepEntry, 1);
  entry.Number(length, 4);
  entry.Number(static_cast<std::uint8_t>(step.kind), 1);
  entry.Number((step.replaces ? kReplacesFlag : 0) | (step.checked ? kCheckedFlag : 0), 1);
  entry.Number(step.index, 4);
  WriteTimes(entry, step.times);
  entry.Number(step.check.size, 8);
  entry.Number(step.check.crc, 4);
  for (const std::wstring* text : texts) entry.Text(*text);
  return entry.End();
}

bool JournalWriter::AddMove(std::uint32_t index, const platform::FileTimes& baseTimes) {
  FieldWriter entry(stream_.get());
  entry.Number(kMoveEntry, 1);
  entry.Number(4 + 3 * 8, 4);
  entry.Number(index, 4);
  WriteTimes(entry, baseTimes);
  return entry.End();
}

bool JournalWriter::Seal(std::uint32_t steps) { return WriteNumberEntry(stream_.get(), kSealEntry, steps) && Flush(); }

bool JournalWriter::BeginUndo() {
  FieldWriter entry(stream_.get());
  entry.Number(kUndoEntry, 1);
  entry.Number(0, 4);
  return entry.End() && Flush();
}

bool JournalWriter::Flush() {
  // The journal alone: a flush of the whole file system would wait for
  // every other program's writes too, and the staged files are made
  // durable by the commit's own flush.
  return folder_->FlushFileAlone(package::kJournalFileName);
}

bool JournalWriter::End() {
  if (folder_ == nullptr) return true;
  stream_.reset();
  const bool removed = folder_->RemoveFile(package::kJournalFileName) && folder_->FlushNames();
  folder_ = nullptr;
  return removed;
}

void JournalWriter::Abandon() {
  stream_.reset();
  folder_ = nullptr;
}

JournalRead JournalReader::Open(const platform::HeldFolder& folder) {
  if (folder.OccupantOf(package::kJournalFileName) == platform::Occupant::kNothing) return JournalRead::kNone;
  stream_.reset(folder.OpenForReading(package::kJournalFileName));
  if (!stream_) return JournalRead::kUnknown;
  FieldReader head(stream_.get());
  bool magic = true;
  for (const unsigned char byte : kMagic) magic = head.Number(1) == byte && magic;
  const auto version = static_cast<std::uint16_t>(head.Number(2));
  run_ = static_cast<std::uint32_t>(head.Number(4));
  // The head was flushed before anything else was made: without a whole
  // one, the journal is all the cut update left.
  if (!head.End() || !magic) return JournalRead::kTorn;
  version_ = version;
  return version == kJournalVersion || version == kFirstVersion ? JournalRead::kReadable : JournalRead::kUnknown;
}

bool JournalReader::Next(JournalEntry& entry) {
  const std::optional<std::uint64_t> entryStart = platform::PositionOf(stream_.get());
  FieldReader reader(stream_.get());
  const auto type = static_cast<unsigned char>(reader.Number(1));
  const auto length = static_cast<std::uint32_t>(reader.Number(4));
  const std::uint32_t start = reader.read();
  if (type == kFolderEntry) {
    entry.type = JournalEntry::Type::kFolder;
    entry.folder = reader.Text();
  } else if (type == kStepEntry) {
    entry.type = JournalEntry::Type::kStep;
    JournalStep& step = entry.step;
    step.kind = static_cast<StepKind>(reader.Number(1));
    const auto flags = static_cast<unsigned char>(reader.Number(1));
    step.replaces = (flags & kReplacesFlag) != 0;
    step.index = static_cast<std::uint32_t>(reader.Number(4));
    step.times = ReadTimes(reader);
    step.checked = version_ != kFirstVersion && (flags & kCheckedFlag) != 0;
    if (version_ != kFirstVersion) {
      step.check.size = reader.Number(8);
      step.check.crc = static_cast<std::uint32_t>(reader.Number(4));
    }
    for (std::wstring* text : {&step.destination, &step.source, &step.partial, &step.backup}) *text = reader.Text();
  } else if (type == kMoveEntry) {
    entry.type = JournalEntry::Type::kMove;
    entry.index = static_cast<std::uint32_t>(reader.Number(4));
    if (version_ != kFirstVersion) entry.baseTimes = ReadTimes(reader);
  } else if (type == kUndoEntry && version_ != kFirstVersion) {
    entry.type = JournalEntry::Type::kUndo;
  } else if (type == kSealEntry) {
    entry.type = JournalEntry::Type::kSeal;
    entry.steps = static_cast<std::uint32_t>(reader.Number(4));
  } else {
    // Passed over, so that its CRC tells a torn entry from a kind this
    // program does not know.
    while (reader.ok() && reader.read() - start < length) reader.Number(1);
  }
  const bool whole = reader.read() - start == length;
  if (!reader.End()) {
    // A torn entry, the last one written, ends the journal; one with other
    // bytes after it was damaged, and what followed it is unknown.
    damaged_ = !entryStart || AnyEntryAfter(stream_.get(), *entryStart);
    return false;
  }
  const bool known = IsEntryType(type) && (type != kUndoEntry || version_ != kFirstVersion);
  unknown_ = !whole || !known || (type == kStepEntry && !IsKnownKind(entry.step.kind));
  return !unknown_;
}

}  // namespace applier
