// The record reader: one package record per call, strictly forward.
#include "applier/apply_next_record.h"

#include "package/package_reader.h"
#include "package/work_summary.h"
#include "progress/progress.h"

int ApplyNextRecord(package::PackageReader& reader, applier::Update& update) {
  std::FILE* const package = reader.file();
  package::RecordHead head;
  const package::RecordKind kind = reader.Next(head);
  if (kind != package::RecordKind::kEnd && kind != package::RecordKind::kWorkSummary) {
    progress::OfUpdate().SetFile(head.path);
  }
  switch (kind) {
    case package::RecordKind::kEnd:
      return -1;
    case package::RecordKind::kWorkSummary:
      // Read before the staging, for the progress; here only stepped over.
      return package::SkipWorkEntries(package, head.workEntries) ? 1 : 0;
    case package::RecordKind::kFile:
      return update.Stage(reader, head.path, head.times) ? 1 : 0;
    case package::RecordKind::kDelta:
      return update.StageDelta(package, head) ? 1 : 0;
    case package::RecordKind::kRemoval:
      return update.StageRemoval(head) ? 1 : 0;
    case package::RecordKind::kCopy:
    case package::RecordKind::kBasedDelta:
      return update.StageFromBase(package, head, kind) ? 1 : 0;
    case package::RecordKind::kFolder:
      return update.StageFolder(head) ? 1 : 0;
    default:
      update.RefuseRecord(head.path);
      return 0;
  }
}
