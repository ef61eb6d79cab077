// Indexing a patch: one pass over the records for the index (a whole file's
// stream inflated for its size, runs of small whole files compressed
// together to see whether a solid stream is smaller), one to append the
// index and the data after them, and a move of the indexed package down
// onto the records' place.
#include "publisher/indexed_patch.h"

#include <vector>

#include "delta/zlib_appender.h"
#include "package/index_writer.h"
#include "package/layout.h"
#include "package/package_reader.h"
#include "package/trailer.h"
#include "packer/record_output.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"
#include "publisher/counting_sink.h"

namespace publisher {
namespace {

// Files up to this size share a solid stream with their neighbours, up to
// this many bytes a stream: deflate's window is 32 KiB, so a larger file
// gains little from the files before it, and a stream of a few MiB keeps
// the bar moving.
constexpr std::uint64_t kLargestSolidFile = std::uint64_t{64} * 1024;
constexpr std::uint64_t kLargestSolidStream = std::uint64_t{4} << 20;
// zlib's strongest level for the solid streams: they are small files'.
constexpr int kSolidLevel = 9;

// One record read back: its head as the index will say it, and where its
// data lies among the records.
struct Described {
  package::RecordKind kind;
  package::RecordHead head;
  std::uint64_t offset;
  std::uint64_t length;
  bool inRun = false;  // one of several ways to build one file, or to remove one
};

// Reads every record of `records` from `bounds.start` to `bounds.end` (no
// trailer) into `described`.
bool DescribeRecords(std::FILE* records, const package::PackageBounds& bounds, std::vector<Described>& described) {
  package::PackageReader reader;
  if (reader.Open(records, bounds) != package::OpenResult::kRecords) return false;
  for (;;) {
    const std::optional<std::uint64_t> start = platform::PositionOf(records);
    if (!start) return false;
    if (*start == bounds.end) return true;
    package::RecordHead head;
    const package::RecordKind kind = reader.Next(head);
    const std::optional<std::uint64_t> dataStart = platform::PositionOf(records);
    if (!dataStart) return false;
    if (kind == package::RecordKind::kFile) {
      CountingSink sink;
      if (package::InflateRecordStream(records, sink) != package::InflateResult::kComplete) return false;
      head.newFile.size = sink.size;
    } else if (kind == package::RecordKind::kDelta || kind == package::RecordKind::kBasedDelta) {
      std::uint64_t length = 0;
      for (const std::uint32_t stream : head.streamLengths) length += stream;
      if (!platform::SeekTo(records, *dataStart + length)) return false;
    }
    const std::optional<std::uint64_t> dataEnd = platform::PositionOf(records);
    if (!dataEnd || *dataEnd > bounds.end) return false;
    head.dataLength = *dataEnd - *dataStart;
    described.push_back(Described{kind, head, *dataStart, head.dataLength});
  }
}

// Hands a whole file's inflated content on to a solid stream.
class ToSolidStream final : public package::InflateSink {
 public:
  explicit ToSolidStream(delta::ZlibAppender& stream) : stream_(stream) {}
  bool Write(const unsigned char* bytes, std::size_t count) override { return stream_.Add(bytes, count); }

 private:
  delta::ZlibAppender& stream_;
};

// Counts what a solid stream's compression gives, or writes it on.
class SolidOutput final : public packer::RecordOutput {
 public:
  explicit SolidOutput(std::FILE* target) : target_(target) {}
  bool Write(const void* bytes, std::size_t count) override {
    size += count;
    return target_ == nullptr || std::fwrite(bytes, 1, count, target_) == count;
  }
  std::uint64_t size = 0;

 private:
  std::FILE* target_;
};

// Compresses the content of the records `first` to `last` of `described`
// as one solid stream, written to `target` when it is not null. Its bytes,
// or nothing when a stream cannot be read back or a write fails.
std::optional<std::uint64_t> SolidStream(std::FILE* records, const std::vector<Described>& described,
                                         std::size_t first, std::size_t last, std::FILE* target) {
  SolidOutput output(target);
  delta::ZlibAppender stream(output, kSolidLevel);
  ToSolidStream sink(stream);
  for (std::size_t i = first; i <= last; ++i) {
    if (!platform::SeekTo(records, described[i].offset) ||
        package::InflateRecordStream(records, sink) != package::InflateResult::kComplete) {
      return std::nullopt;
    }
  }
  if (!stream.Finish()) return std::nullopt;
  return output.size;
}

bool SmallWholeFile(const Described& record) {
  return record.kind == package::RecordKind::kFile && record.head.newFile.size <= kLargestSolidFile && !record.inRun;
}

// Makes each run of records (`runs`, one a record) one entry and its
// alternatives: a whole file last, since only a delta or a copy names the
// new file's CRC-32 that the run shares, and once, since a second would be
// the same bytes. False when `runs` does not describe the records.
bool MarkAlternatives(const std::vector<std::size_t>& runs, std::vector<Described>& described, RunCounts& counts) {
  if (runs.empty()) return true;
  if (runs.size() != described.size()) return false;
  std::vector<Described> marked;
  for (std::size_t first = 0; first < described.size();) {
    std::size_t end = first;
    while (end < described.size() && runs[end] == runs[first]) ++end;
    std::vector<Described> run;
    std::optional<Described> whole;
    for (std::size_t i = first; i < end; ++i) {
      if (described[i].kind != package::RecordKind::kFile) {
        run.push_back(described[i]);
      } else if (!whole) {
        whole = described[i];
      } else {
        ++counts.repeatedWholes;
      }
    }
    if (whole) run.push_back(*whole);
    counts.alternatives += run.size() - 1;
    for (std::size_t i = 0; i < run.size(); ++i) {
      run[i].head.alternative = i > 0;
      run[i].inRun = run.size() > 1;
      marked.push_back(run[i]);
    }
    first = end;
  }
  described = std::move(marked);
  return true;
}

// Makes each run of two or more small whole files one solid stream where
// that is smaller than their own streams together: the first file of the
// run then carries the stream's length, the others 0.
bool ChooseSolidStreams(std::FILE* records, std::vector<Described>& described) {
  for (std::size_t first = 0; first < described.size();) {
    std::size_t last = first;
    std::uint64_t content = 0;
    std::uint64_t own = 0;
    while (last < described.size() && SmallWholeFile(described[last]) &&
           content + described[last].head.newFile.size <= kLargestSolidStream) {
      content += described[last].head.newFile.size;
      own += described[last].length;
      ++last;
    }
    if (last - first < 2) {
      first = last == first ? first + 1 : last;
      continue;
    }
    const std::optional<std::uint64_t> solid = SolidStream(records, described, first, last - 1, nullptr);
    if (!solid) return false;
    if (*solid < own) {
      for (std::size_t i = first; i < last; ++i) {
        described[i].head.solid = true;
        described[i].head.dataLength = i == first ? *solid : 0;
      }
    }
    first = last;
  }
  return true;
}

// Copies `length` bytes from `from` at `offset` to `to` at its position.
bool CopyBytes(std::FILE* from, std::uint64_t offset, std::uint64_t length, std::FILE* to) {
  if (!platform::SeekTo(from, offset)) return false;
  unsigned char buffer[64 * 1024];
  while (length > 0) {
    const std::size_t step = length < sizeof buffer ? static_cast<std::size_t>(length) : sizeof buffer;
    if (std::fread(buffer, 1, step, from) != step || std::fwrite(buffer, 1, step, to) != step) return false;
    length -= step;
  }
  return true;
}

// Writes the data of every record after the index: its own bytes, or for
// the file that opens a solid stream, that stream, made again as it was
// measured (zlib gives the same bytes for the same input and level).
bool WriteData(std::FILE* records, const std::vector<Described>& described, std::FILE* target) {
  for (std::size_t i = 0; i < described.size(); ++i) {
    const Described& record = described[i];
    if (!record.head.solid) {
      if (!CopyBytes(records, record.offset, record.length, target)) return false;
      continue;
    }
    if (record.head.dataLength == 0) continue;
    std::size_t last = i;
    while (last + 1 < described.size() && described[last + 1].head.solid && described[last + 1].head.dataLength == 0) {
      ++last;
    }
    if (SolidStream(records, described, i, last, target) != record.head.dataLength) return false;
  }
  return true;
}

}  // namespace

bool IndexPackage(std::FILE* target, const std::wstring& targetPath, std::uint64_t start,
                  const std::vector<std::size_t>& runs, RunCounts* counts) {
  const std::optional<std::uint64_t> end = std::fflush(target) == 0 ? platform::PositionOf(target) : std::nullopt;
  const platform::UniqueFile records(platform::OpenFile(targetPath, "rb"));
  if (!end || !records) return false;
  std::vector<Described> described;
  RunCounts found;
  if (!DescribeRecords(records.get(), package::PackageBounds{start, *end}, described) ||
      !MarkAlternatives(runs, described, found) || !ChooseSolidStreams(records.get(), described)) {
    return false;
  }
  if (counts != nullptr) *counts = found;
  package::IndexWriter index;
  for (const Described& record : described) {
    if (!index.Add(record.kind, record.head)) return false;
  }
  // Appended after the records first, then moved onto their place: the
  // index's size is known only once it is written.
  if (!index.Write(target) || !WriteData(records.get(), described, target)) return false;
  const std::optional<std::uint64_t> indexedEnd = std::fflush(target) == 0 ? platform::PositionOf(target) : std::nullopt;
  if (!indexedEnd) return false;
  const std::uint64_t length = *indexedEnd - *end;
  if (start + length + package::kTrailerSize >= package::kMaxCarrierSize) return false;
  const platform::UniqueFile moved(platform::OpenFile(targetPath, "r+b"));
  if (!moved || !platform::SeekTo(moved.get(), start) || !CopyBytes(records.get(), *end, length, moved.get()) ||
      !package::WritePackageTrailer(moved.get(), static_cast<std::uint32_t>(length)) || std::fflush(moved.get()) != 0) {
    return false;
  }
  return platform::TruncateFile(moved.get(), start + length + package::kTrailerSize);
}

}  // namespace publisher
