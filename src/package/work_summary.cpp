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

std::vector<RecordWork> ReadWorkSummary(std::FILE* carrier, const PackageBounds& bounds) {
  std::vector<RecordWork> records;
  const std::uint64_t trailer = bounds.end - kTrailerSize;
  std::uint32_t size = 0;
  RecordTag tag;
  std::uint32_t count = 0;
  // The closing length leads back to the tag, whose count must give that
  // length again.
  if (trailer - bounds.start >= WorkSummarySize(0) && platform::SeekTo(carrier, trailer - 4) &&
      ReadU32(carrier, size) && size <= trailer - bounds.start && platform::SeekTo(carrier, trailer - size) &&
      ReadTag(carrier, tag) && TagEquals(tag, kWorkTag) && ReadU32(carrier, count) &&
      WorkSummarySize(count) == size && !ReadWorkEntries(carrier, count, records)) {
    records.clear();
  }
  // Back on the first record, where the staging begins; a stream that
  // cannot go back fails the staging's first read, as it would anyway.
  if (!platform::SeekTo(carrier, bounds.start)) records.clear();
  return records;
}

bool ReadWorkEntries(std::FILE* package, std::uint32_t count, std::vector<RecordWork>& records) {
  // Grown as the entries are read, so that a count past the package's end
  // takes no more memory than the package holds.
  records.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    RecordWork entry;
    if (!ReadU64(package, entry.work) || !ReadU32(package, entry.bytes)) return false;
    records.push_back(entry);
  }
  std::uint32_t size = 0;
  return ReadU32(package, size) && size == WorkSummarySize(count);
}

bool SkipWorkEntries(std::FILE* package, std::uint32_t count) {
  return platform::SeekBy(package, static_cast<std::int64_t>(kWorkEntrySize * count + 4));
}

}  // namespace package
