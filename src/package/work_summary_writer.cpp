// The publisher's side of the work summary: each record's work, and the
// summary's bytes.
#include <limits>

#include "package/fields.h"
#include "package/layout.h"
#include "package/work_summary.h"

namespace package {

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

}  // namespace package
