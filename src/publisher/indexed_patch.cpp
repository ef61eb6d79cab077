// Indexing a patch: one pass over the records for the index (a whole file's
// stream inflated for its size), one to append the index and the data after
// them, and a move of the indexed package down onto the records' place.
#include "publisher/indexed_patch.h"

#include <vector>

#include "package/index_writer.h"
#include "package/layout.h"
#include "package/package_reader.h"
#include "package/trailer.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace publisher {
namespace {

class CountingSink final : public package::InflateSink {
 public:
  bool Write(const unsigned char*, std::size_t count) override {
    size += count;
    return true;
  }
  std::uint64_t size = 0;
};

// Where one record's data lies among the records.
struct Span {
  std::uint64_t offset;
  std::uint64_t length;
};

// Reads every record of `records` from `bounds.start` to `bounds.end` (no
// trailer) into `index`, and where each one's data lies into `spans`.
bool DescribeRecords(std::FILE* records, const package::PackageBounds& bounds, package::IndexWriter& index,
                     std::vector<Span>& spans) {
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
    if (!index.Add(kind, head)) return false;
    spans.push_back(Span{*dataStart, head.dataLength});
  }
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

}  // namespace

bool IndexPackage(std::FILE* target, const std::wstring& targetPath, std::uint64_t start) {
  const std::optional<std::uint64_t> end = std::fflush(target) == 0 ? platform::PositionOf(target) : std::nullopt;
  const platform::UniqueFile records(platform::OpenFile(targetPath, "rb"));
  if (!end || !records) return false;
  package::IndexWriter index;
  std::vector<Span> spans;
  if (!DescribeRecords(records.get(), package::PackageBounds{start, *end}, index, spans)) return false;
  // Appended after the records first, then moved onto their place: the
  // index's size is known only once it is written.
  if (!index.Write(target)) return false;
  for (const Span& span : spans) {
    if (!CopyBytes(records.get(), span.offset, span.length, target)) return false;
  }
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
