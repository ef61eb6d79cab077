// Rolling a cut-off update back or forward from its journal.
#include "applier/recovery.h"

#include <set>
#include <vector>

#include "applier/contained_path.h"
#include "applier/journal.h"
#include "applier/move_step.h"
#include "applier/record_checks.h"
#include "applier/side_files.h"
#include "applier/step_list.h"
#include "package/side_file_names.h"

namespace applier {
namespace {

// What the journal says besides its steps.
struct JournalFacts {
  std::vector<std::wstring> folders;  // made by the cut update, in order
  bool sealed = false;
  bool undoing = false;  // the undo of a failed commit began
  bool damaged = false;  // an entry failed with others after it: what followed is unknown
};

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
  step.checked = entry.checked;
  step.content = entry.check;
  const JournalStep named = steps.EntryOf(steps.Add(step, entry.destination, entry.source));
  // A base at another path is named only by the kinds built from one.
  const bool builtFromSource = entry.kind == StepKind::kCopy || entry.kind == StepKind::kBasedDelta;
  return named.index == entry.index && builtFromSource == !entry.source.empty() && named.partial == entry.partial &&
         named.backup == entry.backup;
}

// Reads the journal's entries into `steps` and `facts`; false when one is
// not one this program writes, or the seal does not count the steps.
bool ReadEntries(JournalReader& journal, StepList& steps, JournalFacts& facts) {
  LinkProbe links;
  JournalEntry entry;
  while (journal.Next(entry)) {
    // Nothing follows the seal but the undo's start, and nothing that.
    if (facts.undoing || (facts.sealed && entry.type != JournalEntry::Type::kUndo)) return false;
    switch (entry.type) {
      case JournalEntry::Type::kFolder:
        facts.folders.push_back(entry.folder);
        break;
      case JournalEntry::Type::kStep:
        if (!AddStep(entry.step, steps, links)) return false;
        break;
      case JournalEntry::Type::kMove: {
        // Only a copy moves its base.
        if (entry.index >= steps.steps().size() || steps.steps()[entry.index].kind != StepKind::kCopy) return false;
        Step& step = steps.steps()[entry.index];
        step.kind = StepKind::kMove;
        step.oldTimes = entry.baseTimes;
        step.baseTimesKnown = entry.baseTimes.lastWrite != 0;
        break;
      }
      case JournalEntry::Type::kSeal:
        if (entry.steps != steps.steps().size()) return false;
        facts.sealed = true;
        break;
      case JournalEntry::Type::kUndo:
        facts.undoing = true;
        break;
    }
  }
  facts.damaged = journal.damaged();
  return !journal.unknown();
}

// The journal's side names of every step, spelled as package paths, so
// that a side file found in the folder is known to be one of them.
std::set<std::wstring> NamedSideFiles(const StepList& steps) {
  std::set<std::wstring> named;
  for (const Step& step : steps.steps()) {
    const JournalStep entry = steps.EntryOf(step);
    // A copy's backup name too: its destination may have been replaced.
    const SideTag tag{steps.run(), step.index};
    named.insert(SpelledPath(entry.partial.empty() ? SideFileName(entry.destination, SideFile::kPartial, tag)
                                                   : entry.partial));
    named.insert(SpelledPath(SideFileName(entry.destination, SideFile::kBackup, tag)));
  }
  return named;
}

// Calls `found(relative, held folder, name)` for every side file of the run
// `run` below `folder` (whole, and `relative` to the install directory),
// without going through links. The listing only reads; each call is made
// through the held folder, so that a folder swapped for a link meanwhile
// lists another folder's names but reaches none of its files.
template <typename Found>
void ForEachSideFileOfRun(platform::HeldTree& tree, const std::wstring& folder, const std::wstring& relative,
                          std::uint32_t run, Found&& found) {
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
        ForEachSideFileOfRun(tree, path, inside, run, found);
      } else if (const platform::HeldFolder* held = tree.FolderOf(inside, name, nullptr);
                 held != nullptr && IsSideFileOfRun(entry.name, run)) {
        found(SpelledPath(inside), *held, name);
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

// True when the names `a` and `b` in `folder` lead to one file, or to files
// of the same bytes (a second name that a file system without hard links
// made as a copy).
bool SameFile(const platform::HeldFolder& folder, const std::wstring& a, const std::wstring& b) {
  const std::optional<platform::FileIdentity> first = IdentityIn(folder, a);
  return first && (first == IdentityIn(folder, b) || SameBytes(folder, a, folder, b));
}

// True when the file `name` in `folder` is proven the step's result: by the
// record's check, or, for a whole file, which names none, by the record's
// last write time, which the commit gives a partial file before it moves it.
bool ProvenResult(const Step& step, const platform::HeldFolder& folder, const std::wstring& name) {
  platform::FileTimes found;
  return step.checked ? HoldsFile(folder, name, step.content)
                      : folder.ReadTimes(name, found) && found.lastWrite == step.times.lastWrite;
}

// How far a commit can have gone, for UndoFromDisk.
enum class CommitState { kNever, kPerhaps, kBegun };

// Undoes what the commit, or an undo cut short, left of `step`, from what
// the disk shows: the journal knows no identities and no state. The old
// file's second name, where it stands, is the old file: it goes back over
// a destination that is the same file, or the step's own (proven, or moved
// there from its partial name, which is then gone). A destination that is
// the commit's alone goes only once proven. A moved base is brought back to
// its partial name, which PutBack then takes home. False, with `conflict`
// naming the file to look at (its name in the step's folder), when a file
// there is none of these: it stays, and so does the old file's second name.
bool UndoFromDisk(const Step& step, const StepPaths& paths, CommitState commit, std::wstring& conflict) {
  const platform::HeldFolder& folder = *paths.folder;
  if (step.kind == StepKind::kTimes || step.kind == StepKind::kFolder) return true;
  const bool backup = IdentityIn(folder, paths.backup).has_value();
  const bool destination = IdentityIn(folder, paths.destination).has_value();
  const bool partial = IdentityIn(folder, paths.partial).has_value();
  if (step.kind == StepKind::kRemoval) {
    if (!backup) return true;
    if (!destination && folder.Move(paths.backup, folder, paths.destination, false)) return true;
    if (destination && SameFile(folder, paths.destination, paths.backup)) return folder.RemoveFile(paths.backup);
    conflict = destination ? paths.destination : paths.backup;
    return false;
  }
  if (backup) {
    if (destination && SameFile(folder, paths.destination, paths.backup)) {
      folder.RemoveFile(paths.backup);  // linked, not yet replaced
    } else if (destination && partial && !ProvenResult(step, folder, paths.destination)) {
      conflict = paths.destination;
      return false;
    } else {
      // A moved base goes back to its partial name first, for PutBack.
      if (destination && step.kind == StepKind::kMove && !partial &&
          !folder.Move(paths.destination, folder, paths.partial, false)) {
        conflict = paths.destination;
        return false;
      }
      MoveBackupBack(paths, true);
    }
  } else if (!partial && destination && commit != CommitState::kNever &&
             (!step.replaces || step.kind == StepKind::kMove || step.checked)) {
    // Nothing stood there, or a file moved away as a base: the file there
    // is the commit's when proven so. Unproven, it is left, and named when
    // a commit surely began.
    if (!ProvenResult(step, folder, paths.destination)) {
      if (commit != CommitState::kBegun || step.replaces) return true;
      conflict = paths.destination;
      return false;
    }
    if (step.kind == StepKind::kMove) return folder.Move(paths.destination, folder, paths.partial, false);
    return folder.RemoveFile(paths.destination);
  }
  // A partial file of this run; a moved base's is PutBack's.
  if (step.kind != StepKind::kMove && IdentityIn(folder, paths.partial)) folder.RemoveFile(paths.partial);
  return true;
}

// The first side file of the run that a damaged journal does not name: it
// may be a moved base, an old file's second name, anything, and nothing is
// done while one stands. Empty when there is none, or the journal is whole.
std::wstring UnnamedSideFile(platform::HeldTree& tree, const StepList& steps, const JournalFacts& facts) {
  std::wstring unnamed;
  if (!facts.damaged) return unnamed;
  const std::set<std::wstring> named = NamedSideFiles(steps);
  ForEachSideFileOfRun(tree, steps.installDir(), L".", steps.run(),
                       [&](const std::wstring& path, const platform::HeldFolder&, const std::wstring&) {
                         if (unnamed.empty() && named.count(path) == 0) unnamed = path;
                       });
  return unnamed;
}

bool RollBack(StepList& steps, const JournalFacts& facts, platform::HeldTree& tree, progress::Progress& progress,
              std::wstring& conflict) {
  const std::set<std::wstring> named = NamedSideFiles(steps);
  if (facts.damaged) {
    conflict = UnnamedSideFile(tree, steps, facts);
    if (!conflict.empty()) return false;
    // Its copy steps may be moves whose entry was lost: each partial file
    // is put back, or kept where its base's name holds another file.
    for (Step& step : steps.steps()) {
      if (step.kind == StepKind::kCopy) step.kind = StepKind::kMove;
    }
  }
  const CommitState commit = facts.sealed || facts.undoing ? CommitState::kBegun
                             : facts.damaged               ? CommitState::kPerhaps
                                                           : CommitState::kNever;
  LinkProbe links;
  bool undone = true;
  for (auto step = steps.steps().rbegin(); step != steps.steps().rend(); ++step) {
    StepPaths paths;
    if (!Reach(steps, *step, links, paths)) return false;
    std::wstring stepConflict;
    if (!UndoFromDisk(*step, paths, commit, stepConflict) && undone) {
      undone = false;
      conflict = FolderOf(steps.PackagePathOf(*step)) + L"\\" + stepConflict;
    }
    progress.Advance(1);
  }
  // A moved base that cannot go back stays at its side name, which the
  // removal of the run's side files below must not reach.
  for (auto step = steps.steps().rbegin(); step != steps.steps().rend(); ++step) {
    if (step->kind != StepKind::kMove) continue;
    std::wstring name;
    const platform::HeldFolder* folder = tree.FolderOf(steps.SourcePathOf(*step), name, nullptr);
    const StepPaths paths = steps.PathsOf(*step);
    if (!move_step::PutBack(*step, paths, folder, name) && undone) {
      undone = false;
      conflict = SpelledPath(FolderOf(steps.PackagePathOf(*step)) + L"\\" + paths.partial);
    }
  }
  if (!undone) return false;
  // Entries written after the journal's last flush may be lost in a power
  // cut while the partial files they named are not; their names still carry
  // the run's tag. No base was moved before its entry was durable, so each
  // is a partial file of this run.
  ForEachSideFileOfRun(tree, steps.installDir(), L".", steps.run(),
                       [&](const std::wstring& path, const platform::HeldFolder& held, const std::wstring& name) {
                         if (named.count(path) == 0) held.RemoveFile(name);
                       });
  for (auto folder = facts.folders.rbegin(); folder != facts.folders.rend(); ++folder) {
    if (IsContainedPackagePath(*folder)) steps.RemoveFolder(*folder);
  }
  return true;
}

bool RollForward(StepList& steps, progress::Progress& progress, std::wstring& conflict) {
  LinkProbe links;
  for (const Step& step : steps.steps()) {
    StepPaths paths;
    if (!Reach(steps, step, links, paths)) return false;
    if (!FinishStep(step, paths)) {
      conflict = steps.PackagePathOf(step);
      return false;
    }
    progress.Advance(1);
  }
  // The moves are on the disk before the journal that would redo them goes.
  if (!steps.FlushFolders()) return false;
  steps.RemoveEmptiedFolders();
  return true;
}

// Finished only from a whole journal that was sealed and whose commit never
// turned to its undo; every other is undone from what the disk shows.
bool RollsForward(const JournalFacts& facts) { return facts.sealed && !facts.undoing && !facts.damaged; }

// Opens and reads the journal of `steps`' install directory, held as `tree`,
// and gives `steps` its run: kReadable with its steps and facts read, kNone,
// kTorn, or kUnknown also for entries this program does not write.
JournalRead ReadJournal(platform::HeldTree& tree, StepList& steps, JournalFacts& facts) {
  JournalReader journal;
  const JournalRead read = journal.Open(tree.Root());
  if (read != JournalRead::kReadable) return read;
  steps.SetRun(journal.run());
  return ReadEntries(journal, steps, facts) ? JournalRead::kReadable : JournalRead::kUnknown;
}

}  // namespace

CutOffPlan PlanRecovery(platform::HeldTree& tree, const std::wstring& installDir, UpdateFault& fault) {
  fault = UpdateFault{FaultKind::kCannotRecover, package::kJournalFileName, 0, 0};
  StepList steps(tree, installDir, 0);
  JournalFacts facts;
  switch (ReadJournal(tree, steps, facts)) {
    case JournalRead::kNone:
    case JournalRead::kTorn:
      return CutOffPlan::kNone;
    case JournalRead::kUnknown:
      return CutOffPlan::kFails;
    case JournalRead::kReadable:
      break;
  }
  const std::wstring unnamed = UnnamedSideFile(tree, steps, facts);
  if (!unnamed.empty()) {
    fault.path = L".\\" + unnamed;
    return CutOffPlan::kFails;
  }
  return RollsForward(facts) ? CutOffPlan::kFinish : CutOffPlan::kUndo;
}

RecoveryResult RecoverCutOffUpdate(platform::HeldTree& tree, const std::wstring& installDir,
                                   progress::Progress& progress, UpdateFault& fault) {
  const platform::HeldFolder& root = tree.Root();
  fault = UpdateFault{FaultKind::kCannotRecover, package::kJournalFileName, 0, 0};
  StepList steps(tree, installDir, 0);
  JournalFacts facts;
  switch (ReadJournal(tree, steps, facts)) {
    case JournalRead::kNone:
      return RecoveryResult::kNothingFound;
    case JournalRead::kTorn:
      return root.RemoveFile(package::kJournalFileName) && root.Flush() ? RecoveryResult::kRecovered
                                                                          : RecoveryResult::kFailed;
    case JournalRead::kUnknown:
      return RecoveryResult::kFailed;
    case JournalRead::kReadable:
      break;
  }
  std::wstring conflict;
  {
    const progress::PhaseScope recovering(progress, progress::Phase::kRecovery, steps.steps().size());
    if (!(RollsForward(facts) ? RollForward(steps, progress, conflict)
                              : RollBack(steps, facts, tree, progress, conflict))) {
      fault.path = conflict.empty() ? std::wstring() : L".\\" + SpelledPath(conflict);
      return RecoveryResult::kFailed;
    }
  }
  // The last act, durable before the update goes on.
  return root.RemoveFile(package::kJournalFileName) && root.Flush() ? RecoveryResult::kRecovered
                                                                      : RecoveryResult::kFailed;
}

}  // namespace applier
