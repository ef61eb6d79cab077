// Finding and reading the work summary, as the applier does; the writer's
// side is in work_summary_writer.cpp, which the Windows program never
// links.
#include "package/work_summary.h"

#include <limits>

#include "package/fields.h"
#include "package/layout.h"
#include "platform/file_position.h"

namespace package {

std::optional<std::uint64_t> WorkSummaryTotal(const std::vector<RecordWork>& records, std::uint64_t recordBytes) {
  std::uint64_t work = 0;
  std::uint64_t filled = 0;
  for (const RecordWork& entry : records) {
    if (entry.bytes == 0 || entry.work > std::numeric_limits<std::uint64_t>::max() - work) return std::nullopt;
    work += entry.work;
    filled += entry.bytes;
  }
  if (filled != recordBytes) return std::nullopt;
  return work;
}

std::uint64_t WorkOf(RecordKind kind, const RecordHead& head, std::uint64_t fileBytes) {
  switch (kind) {
    case RecordKind::kFile:
      return fileBytes;
    case RecordKind::kDelta:
    case RecordKind::kBasedDelta:
      return head.newFile.size + head.oldFile.size;
    case RecordKind::kCopy:
      return 2 * head.newFile.size;
    case RecordKind::kRemoval:
      return head.oldFile.size;
    case RecordKind::kFolder:
      return kFolderWork;
    default:
      return 0;
  }
}

std::vector<RecordWork> ReadWorkSummary(std::FILE* carrier, const PackageBounds& bounds) {
  const std::uint64_t trailer = bounds.end - kTrailerSize;
  std::uint32_t size = 0;
  RecordTag tag;
  std::uint32_t count = 0;
  // The closing length leads back to the tag, whose count must give that
  // length again; the entries then lie within the package, and taking them
  // whole costs no more memory than the package's own bytes.
  const bool framed = trailer - bounds.start >= WorkSummarySize(0) && platform::SeekTo(carrier, trailer - 4) &&
                      ReadU32(carrier, size) && size <= trailer - bounds.start &&
                      platform::SeekTo(carrier, trailer - size) && ReadTag(carrier, tag) &&
                      TagEquals(tag, kWorkTag) && ReadU32(carrier, count) && WorkSummarySize(count) == size;
  std::vector<RecordWork> records(framed ? count : 0);
  for (RecordWork& entry : records) {
    if (!ReadU64(carrier, entry.work) || !ReadU32(carrier, entry.bytes)) {
      records.clear();
      break;
    }
  }
  // Back on the first record, where the staging begins; a stream that
  // cannot go back fails the staging's first read, as it would anyway.
  if (!platform::SeekTo(carrier, bounds.start)) records.clear();
  return records;
}

bool SkipWorkEntries(std::FILE* package, std::uint32_t count) {
  return platform::SeekBy(package, static_cast<std::int64_t>(kWorkEntrySize * count + 4));
}

}  // namespace package
