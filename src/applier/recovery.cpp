// Rolling a cut-off update back or forward from its journal.
#include "applier/recovery.h"

#include <vector>

#include "applier/contained_path.h"
#include "applier/journal.h"
#include "applier/side_files.h"
#include "applier/step_list.h"
#include "package/side_file_names.h"

namespace applier {
namespace {

bool SameEntry(const JournalStep& a, const JournalStep& b) {
  return a.kind == b.kind && a.replaces == b.replaces && a.index == b.index && a.destination == b.destination &&
         a.source == b.source && a.partial == b.partial && a.backup == b.backup;
}

// The journal's steps as the update held them, staged. False when an entry
// is not one this program writes: a path that leaves the folder, steps out
// of order, or side names of another form.
bool RebuildSteps(const JournalContents& journal, StepList& steps) {
  for (const JournalStep& entry : journal.steps) {
    std::wstring destination = steps.installDir();
    if (!IsContainedPackagePath(entry.destination) || !platform::JoinPath(destination, entry.destination) ||
        !SideFileNamesFit(destination)) {
      return false;
    }
    Step step;
    step.kind = entry.kind;
    step.state = StepState::kStaged;
    step.replaces = entry.replaces;
    step.times = entry.times;
    if (!SameEntry(steps.EntryOf(steps.Add(step, entry.destination)), entry)) return false;
  }
  return true;
}

// Removes every side file of the run `run` below `folder`, without going
// through links. Entries written after the journal's last flush may be lost
// in a power cut while the side files they named are not; their names
// still carry the run's tag.
void RemoveSideFilesOfRun(const std::wstring& folder, std::uint32_t run) {
  std::wstring pattern = folder;
  if (!platform::JoinPath(pattern, L"*")) return;
  std::vector<platform::DirectoryEntry> entries;
  for (platform::DirectoryListing listing(pattern); listing.IsOpen();) {
    entries.push_back(listing.Current());
    if (!listing.Next()) break;
  }
  for (const platform::DirectoryEntry& entry : entries) {
    std::wstring path = folder;
    if (entry.name == L"." || entry.name == L".." || !platform::JoinPath(path, entry.name) || platform::IsLink(path)) {
      continue;
    }
    if (entry.isDirectory) {
      RemoveSideFilesOfRun(path, run);
    } else if (IsSideFileOfRun(entry.name, run)) {
      platform::RemoveFile(path);
    }
  }
}

void RollBack(const JournalContents& journal, const StepList& steps) {
  steps.UndoAll();
  RemoveSideFilesOfRun(steps.installDir(), journal.run);
  for (auto folder = journal.folders.rbegin(); folder != journal.folders.rend(); ++folder) {
    std::wstring path = steps.installDir();
    if (IsContainedPackagePath(*folder) && platform::JoinPath(path, *folder)) platform::RemoveEmptyDirectory(path);
  }
}

bool RollForward(const StepList& steps) {
  for (const Step& step : steps.steps()) {
    if (!FinishStep(step, steps.PathsOf(step))) return false;
  }
  // The moves are on the disk before the journal that would redo them goes.
  if (!steps.FlushFolders()) return false;
  steps.RemoveEmptiedFolders();
  return true;
}

}  // namespace

RecoveryResult RecoverCutOffUpdate(const std::wstring& installDir) {
  std::wstring path = installDir;
  if (!platform::JoinPath(path, package::kJournalFileName)) return RecoveryResult::kFailed;
  JournalContents journal;
  switch (ReadJournal(path, journal)) {
    case JournalRead::kNone:
      return RecoveryResult::kNothingFound;
    case JournalRead::kTorn:
      return platform::RemoveFile(path) ? RecoveryResult::kRecovered : RecoveryResult::kFailed;
    case JournalRead::kUnknown:
      return RecoveryResult::kFailed;
    case JournalRead::kReadable:
      break;
  }
  StepList steps(installDir, journal.run);
  if (!RebuildSteps(journal, steps)) return RecoveryResult::kFailed;
  if (journal.sealed) {
    if (!RollForward(steps)) return RecoveryResult::kFailed;
  } else {
    RollBack(journal, steps);
  }
  return platform::RemoveFile(path) ? RecoveryResult::kRecovered : RecoveryResult::kFailed;
}

}  // namespace applier
