// Writing and reading the update's journal.
#include "applier/journal.h"

#include <zlib.h>

#include <cstring>

namespace applier {
namespace {

constexpr unsigned char kMagic[4] = {'Q', 'V', 'J', 'N'};
constexpr std::size_t kHeadSize = 14;
constexpr unsigned char kFolderEntry = 'F';
constexpr unsigned char kStepEntry = 'S';
constexpr unsigned char kSealEntry = 'C';
constexpr unsigned char kReplacesFlag = 1;

using Bytes = std::vector<unsigned char>;

void PutNumber(Bytes& bytes, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i, value >>= 8) bytes.push_back(static_cast<unsigned char>(value & 0xFF));
}

void PutText(Bytes& bytes, const std::wstring& text) {
  PutNumber(bytes, text.size(), 2);
  for (const wchar_t unit : text) PutNumber(bytes, static_cast<std::uint16_t>(unit), 2);
}

std::uint32_t Crc(const unsigned char* bytes, std::size_t count) {
  return static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), bytes, static_cast<uInt>(count)));
}

void PutCrc(Bytes& bytes, std::size_t from) { PutNumber(bytes, Crc(bytes.data() + from, bytes.size() - from), 4); }

// Reads numbers and texts from a span of bytes; every read past its end
// fails and keeps failing.
class Cursor {
 public:
  Cursor(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  bool Number(std::uint64_t& value, int size) {
    if (size_ - position_ < static_cast<std::size_t>(size)) return ok_ = false;
    value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes_[position_ + static_cast<std::size_t>(i)];
    position_ += static_cast<std::size_t>(size);
    return true;
  }
  template <typename T>
  T Take(int size) {
    std::uint64_t value = 0;
    Number(value, size);
    return static_cast<T>(value);
  }
  std::wstring Text() {
    const auto units = Take<std::size_t>(2);
    std::wstring text;
    for (std::size_t i = 0; i < units && ok_; ++i) text.push_back(Take<wchar_t>(2));
    return text;
  }
  bool ok() const { return ok_; }
  bool AtEnd() const { return position_ == size_; }
  std::size_t position() const { return position_; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t position_ = 0;
  bool ok_ = true;
};

bool ReadWhole(const std::wstring& path, Bytes& bytes) {
  const platform::UniqueFile stream(platform::OpenFile(path, "rb"));
  if (!stream) return false;
  unsigned char chunk[4096];
  for (;;) {
    const std::size_t read = std::fread(chunk, 1, sizeof chunk, stream.get());
    bytes.insert(bytes.end(), chunk, chunk + read);
    if (read < sizeof chunk) return !std::ferror(stream.get());
  }
}

// Reads one step's body; false when it does not hold one whole.
bool ReadStep(Cursor& body, JournalStep& step) {
  step.kind = body.Take<StepKind>(1);
  step.replaces = (body.Take<unsigned>(1) & kReplacesFlag) != 0;
  step.index = body.Take<std::uint32_t>(4);
  step.times.creation = body.Take<platform::FileTime>(8);
  step.times.lastAccess = body.Take<platform::FileTime>(8);
  step.times.lastWrite = body.Take<platform::FileTime>(8);
  step.destination = body.Text();
  step.source = body.Text();
  step.partial = body.Text();
  step.backup = body.Text();
  const bool known = step.kind == StepKind::kWholeFile || step.kind == StepKind::kDelta ||
                     step.kind == StepKind::kRemoval || step.kind == StepKind::kTimes;
  return body.ok() && body.AtEnd() && known;
}

}  // namespace

bool JournalWriter::Begin(const std::wstring& path, std::uint32_t run) {
  stream_.reset(platform::CreateNewFile(path));
  if (!stream_) return false;
  path_ = path;
  Bytes head(kMagic, kMagic + sizeof kMagic);
  PutNumber(head, kJournalVersion, 2);
  PutNumber(head, run, 4);
  PutCrc(head, 0);
  return std::fwrite(head.data(), 1, head.size(), stream_.get()) == head.size() && Flush();
}

bool JournalWriter::Append(unsigned char type, const Bytes& body) {
  Bytes entry{type};
  PutNumber(entry, body.size(), 4);
  entry.insert(entry.end(), body.begin(), body.end());
  PutCrc(entry, 0);
  return stream_ && std::fwrite(entry.data(), 1, entry.size(), stream_.get()) == entry.size() &&
         std::fflush(stream_.get()) == 0;
}

bool JournalWriter::AddFolder(const std::wstring& relativePath) {
  Bytes body;
  PutText(body, relativePath);
  return Append(kFolderEntry, body);
}

bool JournalWriter::AddStep(const JournalStep& step) {
  Bytes body;
  PutNumber(body, static_cast<std::uint8_t>(step.kind), 1);
  PutNumber(body, step.replaces ? kReplacesFlag : 0, 1);
  PutNumber(body, step.index, 4);
  PutNumber(body, step.times.creation, 8);
  PutNumber(body, step.times.lastAccess, 8);
  PutNumber(body, step.times.lastWrite, 8);
  for (const std::wstring* text : {&step.destination, &step.source, &step.partial, &step.backup}) PutText(body, *text);
  return Append(kStepEntry, body);
}

bool JournalWriter::Seal(std::uint32_t steps) {
  Bytes body;
  PutNumber(body, steps, 4);
  return Append(kSealEntry, body) && Flush();
}

bool JournalWriter::Flush() {
  if (!stream_ || std::fflush(stream_.get()) != 0) return false;
  platform::DiskFlush flush;
  flush.AddFile(path_);
  return flush.Finish();
}

void JournalWriter::End() {
  if (path_.empty()) return;
  stream_.reset();
  platform::RemoveFile(path_);
  path_.clear();
}

JournalRead ReadJournal(const std::wstring& path, JournalContents& contents) {
  if (platform::OccupantOf(path) == platform::Occupant::kNothing) return JournalRead::kNone;
  Bytes bytes;
  if (!ReadWhole(path, bytes)) return JournalRead::kUnknown;
  // The head was flushed before anything else was made: without a whole
  // one, the journal is all the cut update left.
  if (bytes.size() < kHeadSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return JournalRead::kTorn;
  Cursor head(bytes.data(), kHeadSize);
  std::uint64_t magic = 0;
  head.Number(magic, 4);
  const auto version = head.Take<std::uint16_t>(2);
  contents.run = head.Take<std::uint32_t>(4);
  if (head.Take<std::uint32_t>(4) != Crc(bytes.data(), kHeadSize - 4)) return JournalRead::kTorn;
  if (version != kJournalVersion) return JournalRead::kUnknown;
  std::size_t position = kHeadSize;
  for (;;) {
    Cursor entry(bytes.data() + position, bytes.size() - position);
    const auto type = entry.Take<unsigned char>(1);
    const auto length = entry.Take<std::size_t>(4);
    // A torn entry, the last one written, ends the journal.
    if (!entry.ok() || bytes.size() - position - entry.position() < length + 4) break;
    const unsigned char* body = bytes.data() + position + entry.position();
    Cursor check(body + length, 4);
    if (check.Take<std::uint32_t>(4) != Crc(bytes.data() + position, entry.position() + length)) break;
    position += entry.position() + length + 4;
    Cursor reader(body, length);
    if (contents.sealed) return JournalRead::kUnknown;  // nothing follows the seal
    if (type == kFolderEntry) {
      contents.folders.push_back(reader.Text());
      if (!reader.ok() || !reader.AtEnd()) return JournalRead::kUnknown;
    } else if (type == kStepEntry) {
      contents.steps.emplace_back();
      if (!ReadStep(reader, contents.steps.back())) return JournalRead::kUnknown;
    } else if (type == kSealEntry) {
      if (reader.Take<std::uint32_t>(4) != contents.steps.size() || !reader.AtEnd()) return JournalRead::kUnknown;
      contents.sealed = true;
    } else {
      return JournalRead::kUnknown;
    }
  }
  return JournalRead::kReadable;
}

}  // namespace applier
