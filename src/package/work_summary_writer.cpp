// The publisher's side of the work summary: the summary's bytes, and the
// entries read one by one as --verify walks a patch of the first layout.
#include <limits>

#include "package/fields.h"
#include "package/layout.h"
#include "package/work_summary.h"

namespace package {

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

}  // namespace package
