// The record reader: one package record per call, strictly forward.
#include "applier/apply_next_record.h"

#include <vector>

#include "package/package_reader.h"
#include "package/work_summary.h"
#include "progress/progress.h"

namespace {

// Stages the record that `reader` gave last, of `kind` with `head`.
bool StageRecord(package::PackageReader& reader, applier::Update& update, package::RecordKind kind,
                 const package::RecordHead& head) {
  std::FILE* const package = reader.file();
  switch (kind) {
    case package::RecordKind::kFile:
      return update.Stage(reader, head.path, head.times);
    case package::RecordKind::kDelta:
      return update.StageDelta(package, head);
    case package::RecordKind::kRemoval:
      return update.StageRemoval(head);
    case package::RecordKind::kCopy:
    case package::RecordKind::kBasedDelta:
      return update.StageFromBase(package, head, kind);
    case package::RecordKind::kFolder:
      return update.StageFolder(head);
    default:
      update.RefuseRecord(head.path);
      return false;
  }
}

// Stages the one of the run of `first` (given last) and its `more`
// alternatives that the install directory takes, and passes over the
// others' data unread.
bool StageChosen(package::PackageReader& reader, applier::Update& update, package::RecordKind kind,
                 package::RecordHead head, std::size_t more) {
  std::vector<applier::Alternative> ways{{kind, head}};
  for (std::size_t i = 0; i < more; ++i) {
    package::RecordKind upcoming = package::RecordKind::kFile;
    const package::RecordHead& next = reader.Upcoming(i, upcoming);
    ways.push_back(applier::Alternative{upcoming, next});
  }
  const std::optional<std::size_t> chosen = update.Choose(ways);
  if (!chosen) return false;
  for (std::size_t i = 0;; ++i) {
    if (i == *chosen) {
      if (!StageRecord(reader, update, kind, head)) return false;
    } else {
      reader.Skip();
    }
    if (i == more) return true;
    kind = reader.Next(head);
    if (!head.alternative) {
      update.RefuseRecord(head.path);
      return false;
    }
  }
}

}  // namespace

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
    default:
      break;
  }
  // Only a file's or a removal's entry has alternatives; anything else
  // that Next gives is staged, or refused, on its own.
  const bool hasWays = kind == package::RecordKind::kFile || kind == package::RecordKind::kDelta ||
                       kind == package::RecordKind::kBasedDelta || kind == package::RecordKind::kCopy ||
                       kind == package::RecordKind::kRemoval;
  const std::size_t more = hasWays ? reader.AlternativesAfter() : 0;
  if (more == 0) return StageRecord(reader, update, kind, head) ? 1 : 0;
  return StageChosen(reader, update, kind, head, more) ? 1 : 0;
}
