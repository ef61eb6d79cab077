// Rolling a cut-off update back or forward from its journal.
#include "applier/recovery.h"

#include <vector>

#include "applier/contained_path.h"
#include "applier/journal.h"
#include "applier/record_checks.h"
#include "applier/side_files.h"
#include "applier/step_list.h"
#include "package/side_file_names.h"
#include "progress/progress.h"

namespace applier {
namespace {

// Adds the step `entry` names to `steps`, staged. False when it is not one
// this program writes (a path that leaves the folder, a step out of order,
// side names of another form) or when a folder on its way is a link now,
// which would lead the recovery out of the folder, as it would the update.
bool AddStep(const JournalStep& entry, StepList& steps, LinkProbe& links) {
  std::wstring destination = steps.installDir();
  if (!IsContainedPackagePath(entry.destination) || !platform::JoinPath(destination, entry.destination) ||
      !SideFileNamesFit(destination) || links.ReachesThroughLink(steps.installDir(), destination) ||
      (!entry.source.empty() && !IsContainedPackagePath(entry.source))) {
    return false;
  }
  Step step;
  step.kind = entry.kind;
  step.state = StepState::kStaged;
  step.replaces = entry.replaces;
  step.times = entry.times;
  const JournalStep named = steps.EntryOf(steps.Add(step, entry.destination, entry.source));
  // A base at another path is named only by the kinds built from one.
  const bool builtFromSource = entry.kind == StepKind::kCopy || entry.kind == StepKind::kBasedDelta;
  return named.index == entry.index && builtFromSource == !entry.source.empty() && named.partial == entry.partial &&
         named.backup == entry.backup;
}

// Reads the journal's entries into `steps` and `folders`; false when one
// is not one this program writes, or the seal does not count the steps.
bool ReadEntries(JournalReader& journal, StepList& steps, std::vector<std::wstring>& folders, bool& sealed) {
  sealed = false;
  LinkProbe links;
  JournalEntry entry;
  while (journal.Next(entry)) {
    if (sealed) return false;  // nothing follows the seal
    switch (entry.type) {
      case JournalEntry::Type::kFolder:
        folders.push_back(entry.folder);
        break;
      case JournalEntry::Type::kStep:
        if (!AddStep(entry.step, steps, links)) return false;
        break;
      case JournalEntry::Type::kMove:
        // Only a copy moves its base.
        if (entry.index >= steps.steps().size() || steps.steps()[entry.index].kind != StepKind::kCopy) return false;
        steps.steps()[entry.index].kind = StepKind::kMove;
        break;
      case JournalEntry::Type::kSeal:
        if (entry.steps != steps.steps().size()) return false;
        sealed = true;
        break;
    }
  }
  return !journal.unknown();
}

// Removes every side file of the run `run` below `folder` (whole, and
// `relative` to the install directory), without going through links.
// Entries written after the journal's last flush may be lost in a power cut
// while the side files they named are not; their names still carry the
// run's tag. The listing only reads; each removal goes through the held
// folder, so that a folder swapped for a link meanwhile lists another
// folder's names but removes none of its files.
void RemoveSideFilesOfRun(platform::HeldTree& tree, const std::wstring& folder, const std::wstring& relative,
                          std::uint32_t run) {
  std::wstring pattern = folder;
  if (!platform::JoinPath(pattern, L"*")) return;
  // Removing a file while its folder is listed is allowed on both systems.
  for (platform::DirectoryListing listing(pattern); listing.IsOpen();) {
    const platform::DirectoryEntry& entry = listing.Current();
    std::wstring path = folder;
    const std::wstring inside = relative + L"\\" + entry.name;
    if (entry.name != L"." && entry.name != L".." && platform::JoinPath(path, entry.name) &&
        !platform::IsLink(path)) {
      std::wstring name;
      if (entry.isDirectory) {
        RemoveSideFilesOfRun(tree, path, inside, run);
      } else if (const platform::HeldFolder* held = tree.FolderOf(inside, name, nullptr);
                 held != nullptr && IsSideFileOfRun(entry.name, run)) {
        held->RemoveFile(name);
      }
    }
    if (!listing.Next()) break;
  }
}

// The held folder and names of `step`; false when its folder cannot be
// reached because a folder on the way became a link since the journal was
// read: the step is then left, with the journal, for the next run rather
// than passed over as if its folder were missing.
bool Reach(StepList& steps, const Step& step, LinkProbe& links, StepPaths& paths) {
  paths = steps.PathsOf(step);
  if (paths.folder != &NoFolder()) return true;
  std::wstring destination = steps.installDir();
  return platform::JoinPath(destination, steps.PackagePathOf(step)) &&
         !links.ReachesThroughLink(steps.installDir(), destination);
}

bool RollBack(StepList& steps, const std::vector<std::wstring>& folders, platform::HeldTree& tree) {
  LinkProbe links;
  for (auto step = steps.steps().rbegin(); step != steps.steps().rend(); ++step) {
    StepPaths paths;
    if (!Reach(steps, *step, links, paths)) return false;
    UndoStep(*step, paths);
    progress::OfUpdate().Advance(1);
  }
  // A moved base that cannot go back stays at its side name, which the
  // removal of the run's side files below must not reach.
  if (!steps.PutBackMovedBases()) return false;
  RemoveSideFilesOfRun(tree, steps.installDir(), L".", steps.run());
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (IsContainedPackagePath(*folder)) steps.RemoveFolder(*folder);
  }
  return true;
}

bool RollForward(StepList& steps) {
  LinkProbe links;
  for (const Step& step : steps.steps()) {
    StepPaths paths;
    if (!Reach(steps, step, links, paths) || !FinishStep(step, paths)) return false;
    progress::OfUpdate().Advance(1);
  }
  // The moves are on the disk before the journal that would redo them goes.
  if (!steps.FlushFolders()) return false;
  steps.RemoveEmptiedFolders();
  return true;
}

}  // namespace

RecoveryResult RecoverCutOffUpdate(platform::HeldTree& tree, const std::wstring& installDir) {
  const platform::HeldFolder& root = tree.Root();
  JournalReader journal;
  switch (journal.Open(root)) {
    case JournalRead::kNone:
      return RecoveryResult::kNothingFound;
    case JournalRead::kTorn:
      journal.Close();
      return root.RemoveFile(package::kJournalFileName) ? RecoveryResult::kRecovered : RecoveryResult::kFailed;
    case JournalRead::kUnknown:
      return RecoveryResult::kFailed;
    case JournalRead::kReadable:
      break;
  }
  StepList steps(tree, installDir, journal.run());
  std::vector<std::wstring> folders;
  bool sealed = false;
  if (!ReadEntries(journal, steps, folders, sealed)) return RecoveryResult::kFailed;
  journal.Close();
  {
    const progress::PhaseScope recovering(progress::OfUpdate(), progress::Phase::kRecovery, steps.steps().size());
    if (!(sealed ? RollForward(steps) : RollBack(steps, folders, tree))) return RecoveryResult::kFailed;
  }
  return root.RemoveFile(package::kJournalFileName) ? RecoveryResult::kRecovered : RecoveryResult::kFailed;
}

}  // namespace applier
