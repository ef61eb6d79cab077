// Writing, finding and reading the work summary.
#include "package/work_summary.h"

#include <limits>

#include "package/fields.h"
#include "package/layout.h"
#include "platform/file_position.h"

namespace package {
namespace {

bool ReadEntry(std::FILE* package, RecordWork& entry) {
  return ReadU64(package, entry.work) && ReadU32(package, entry.bytes);
}

// The summary ending at the trailer of `bounds`, or empty; the stream is
// left wherever reading stopped.
std::vector<RecordWork> FindWorkSummary(std::FILE* carrier, const PackageBounds& bounds) {
  const std::uint64_t payload = bounds.end - bounds.start - kTrailerSize;
  std::uint32_t size = 0;
  if (payload < WorkSummarySize(0) || !platform::SeekTo(carrier, bounds.end - kTrailerSize - 4) ||
      !ReadU32(carrier, size) || size > payload || size < WorkSummarySize(0) ||
      (size - WorkSummarySize(0)) % kWorkEntrySize != 0) {
    return {};
  }
  RecordHead head;
  if (!platform::SeekTo(carrier, bounds.end - kTrailerSize - size) ||
      ReadRecordHead(carrier, head) != RecordKind::kWorkSummary ||
      WorkSummarySize(head.workEntries) != size) {
    return {};
  }
  std::vector<RecordWork> records;
  if (!ReadWorkEntries(carrier, head.workEntries, records) || !WorkSummaryFits(records, payload - size)) return {};
  return records;
}

}  // namespace

bool WorkSummaryFits(const std::vector<RecordWork>& records, std::uint64_t recordBytes) {
  std::uint64_t work = 0;
  std::uint64_t filled = 0;
  for (const RecordWork& entry : records) {
    if (entry.bytes == 0 || entry.work > std::numeric_limits<std::uint64_t>::max() - work) return false;
    work += entry.work;
    filled += entry.bytes;
  }
  return filled == recordBytes;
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

bool WriteWorkSummary(std::FILE* carrier, const std::vector<RecordWork>& records) {
  if (records.empty()) return true;
  const std::uint64_t size = WorkSummarySize(records.size());
  if (size > std::numeric_limits<std::uint32_t>::max()) return false;
  if (!WriteTag(carrier, kWorkTag) || !WriteU32(carrier, static_cast<std::uint32_t>(records.size()))) return false;
  for (const RecordWork& entry : records) {
    if (!WriteU64(carrier, entry.work) || !WriteU32(carrier, entry.bytes)) return false;
  }
  return WriteU32(carrier, static_cast<std::uint32_t>(size));
}

std::vector<RecordWork> ReadWorkSummary(std::FILE* carrier, const PackageBounds& bounds) {
  std::vector<RecordWork> records = FindWorkSummary(carrier, bounds);
  // Back on the first record, where the staging begins; a stream that
  // cannot go back fails the staging's first read, as it would anyway.
  if (!platform::SeekTo(carrier, bounds.start)) records.clear();
  return records;
}

bool ReadWorkEntries(std::FILE* package, std::uint32_t count, std::vector<RecordWork>& records) {
  records.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    RecordWork entry;
    if (!ReadEntry(package, entry)) return false;
    records.push_back(entry);
  }
  std::uint32_t size = 0;
  return ReadU32(package, size) && size == WorkSummarySize(count);
}

bool SkipWorkEntries(std::FILE* package, std::uint32_t count) {
  return platform::SeekBy(package, static_cast<std::int64_t>(kWorkEntrySize * count + 4));
}

}  // namespace package
