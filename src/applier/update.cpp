// The transaction of one update: the steps in their order, the lock, the
// journal, and the phases stage, commit and undo.
#include "applier/update.h"

#include "applier/base_file.h"
#include "applier/contained_path.h"
#include "applier/copy_step.h"
#include "applier/delta_step.h"
#include "applier/recovery.h"
#include "applier/removal_step.h"
#include "applier/whole_file_step.h"
#include "package/side_file_names.h"
#include "progress/progress.h"

namespace applier {
namespace {

// Moves the package stream past a delta's instructions, unread: the
// destination holds the file they build already.
bool SkipInstructions(std::FILE* package, const package::RecordHead& head) {
  // Stream by stream: a long is 32 bits on Windows.
  for (const std::uint32_t length : head.streamLengths) {
    for (std::uint32_t left = length; left > 0;) {
      const std::uint32_t step = left < (1u << 30) ? left : (1u << 30);
      if (std::fseek(package, static_cast<long>(step), SEEK_CUR) != 0) return false;
      left -= step;
    }
  }
  return true;
}

}  // namespace

Update::Update(std::wstring installDir) : steps_(tree_, std::move(installDir), 0) {}

Update::~Update() { Undo(); }

bool Update::Begin() {
  if (journal_.Begun()) return true;
  // A second run does not wait for the first. An update lasts as long as
  // its files take, so a bounded wait would still fail behind a large one,
  // at a moment that depends on the disk; and a run that waits shows
  // nothing meanwhile, which is how a player comes to start a patch twice.
  // It fails at once, having touched nothing, and the first run's own
  // message tells how the game stands.
  std::wstring lockPath = steps_.installDir();
  if (!lock_.Held() && !(platform::JoinPath(lockPath, package::kLockFileName) && lock_.Take(lockPath))) {
    return Fail(FaultKind::kLocked, std::wstring());
  }
  // Held from here to the end: the install directory may be reached
  // through a link, the folders in it never are.
  if (!tree_.Held() && !tree_.Open(steps_.installDir())) return Fail(FaultKind::kCannotStage, std::wstring());
  if (RecoverCutOffUpdate(tree_, steps_.installDir()) == RecoveryResult::kFailed) {
    return Fail(FaultKind::kCannotRecover, std::wstring());
  }
  if (!journal_.Begin(tree_.Root())) {
    journal_.End();
    return Fail(FaultKind::kCannotStage, package::kJournalFileName);
  }
  steps_.SetRun(journal_.run());
  return true;
}

bool Update::Fail(const UpdateFault& fault) {
  if (fault_.kind == FaultKind::kNone) fault_ = fault;
  return false;
}

bool Update::Fail(FaultKind kind, const std::wstring& path) {
  UpdateFault fault;
  fault.kind = kind;
  fault.path = path;
  return Fail(fault);
}

void Update::RefuseRecord(const std::wstring& path) { Fail(FaultKind::kBadRecord, path); }

DestinationCheck Update::Check(const package::RecordHead& head, package::RecordKind kind) {
  if (!Begin()) return DestinationCheck{};
  UpdateFault fault;
  DestinationCheck check = CheckDestination(tree_, steps_.installDir(), head, kind, links_, fault, true);
  if (!check.ok) Fail(fault);
  return check;
}

bool Update::List(const Step& step, const std::wstring& packagePath, const std::wstring& sourcePath) {
  const Step& listed = steps_.Add(step, packagePath, sourcePath);
  // Named in the journal before anything is made for it.
  return journal_.AddStep(steps_.EntryOf(listed)) || Fail(FaultKind::kCannotStage, packagePath);
}

void Update::NoteMadeFolders(std::size_t known) {
  for (std::size_t i = known; i < createdFolders_.size(); ++i) journal_.AddFolder(createdFolders_[i]);
}

platform::UniqueFile Update::StartPartial(const Step& step, const std::wstring& packagePath,
                                          const std::wstring& sourcePath) {
  if (!List(step, packagePath, sourcePath)) return nullptr;
  Step& listed = steps_.steps().back();
  const std::size_t known = createdFolders_.size();
  // The folders it lacks are made on the way, each in its held parent.
  const StepPaths paths = steps_.PathsOf(listed, &createdFolders_);
  NoteMadeFolders(known);
  // The creation is exclusive: a file of that name is never touched.
  platform::UniqueFile partial(paths.folder->CreateNewFile(paths.partial));
  // The undo touches a name only while it still leads to this file.
  listed.partial = partial ? platform::IdentityOfStream(partial.get()) : std::nullopt;
  if (!listed.partial) {
    partial.reset();
    RemoveIfStill(*paths.folder, paths.partial, listed.partial);
    steps_.steps().pop_back();  // made nothing that stays
    Fail(FaultKind::kCannotStage, packagePath);
  }
  return partial;
}

bool Update::Stage(std::FILE* package, const std::wstring& packagePath, const platform::FileTimes& times) {
  package::RecordHead head;
  head.path = packagePath;
  const DestinationCheck check = Check(head, package::RecordKind::kFile);
  if (!check.ok) return false;
  Step step;
  step.kind = StepKind::kWholeFile;
  step.replaces = check.occupant == platform::Occupant::kReplaceable;
  step.times = times;
  platform::UniqueFile partial = StartPartial(step, packagePath);
  if (!partial) return false;
  Step& staged = steps_.steps().back();
  switch (whole_file_step::Stage(package, partial.release(), staged, steps_.PathsOf(staged))) {
    case whole_file_step::Staged::kFailed:
      return Fail(FaultKind::kCannotStage, packagePath);
    case whole_file_step::Staged::kSameAsDestination:
      staged.kind = StepKind::kTimes;
      break;
    case whole_file_step::Staged::kWritten:
      break;
  }
  staged.state = StepState::kStaged;
  return true;
}

bool Update::StageDelta(std::FILE* package, const package::RecordHead& head) {
  DestinationCheck check = Check(head, package::RecordKind::kDelta);
  if (!check.ok) return false;
  Step step;
  step.replaces = true;
  step.times = head.times;
  if (check.alreadyResult) {
    step.kind = StepKind::kTimes;
    step.state = StepState::kStaged;
    return List(step, head.path) && (SkipInstructions(package, head) || Fail(FaultKind::kBadDelta, head.path));
  }
  step.kind = StepKind::kDelta;
  platform::UniqueFile partial = StartPartial(step, head.path);
  if (!partial) return false;
  const UpdateFault fault = delta_step::Stage(package, head, check.base.get(), partial.release());
  if (fault.kind != FaultKind::kNone) return Fail(fault);
  steps_.steps().back().state = StepState::kStaged;
  return true;
}

bool Update::StageFromBase(std::FILE* package, const package::RecordHead& head, package::RecordKind kind) {
  // The destination is replaced as a whole file's is.
  package::RecordHead destination;
  destination.path = head.path;
  const DestinationCheck check = Check(destination, package::RecordKind::kFile);
  if (!check.ok) return false;
  Step step;
  step.replaces = check.occupant == platform::Occupant::kReplaceable;
  step.times = head.times;
  // A destination that holds the result already is done, whatever its base
  // has become: a rerun of a completed patch changes nothing but times.
  UpdateFault ignored;
  if (step.replaces && CheckBaseFile(*check.folder, check.name, head.newFile, ignored) == BaseState::kMatches) {
    step.kind = StepKind::kTimes;
    step.state = StepState::kStaged;
    return List(step, head.path) && (kind == package::RecordKind::kCopy || SkipInstructions(package, head) ||
                                     Fail(FaultKind::kBadDelta, head.path));
  }
  // The base is checked on its own, through the held folder of its path,
  // and read while staging, before the commit replaces or removes
  // anything: it is the old release's file whatever the other records do
  // to its path (a swap, a chain, its removal).
  UpdateFault fault;
  const DestinationCheck base = CheckBaseElsewhere(tree_, steps_.installDir(), head, links_, fault);
  if (!base.ok) return Fail(fault);
  step.kind = kind == package::RecordKind::kCopy ? StepKind::kCopy : StepKind::kBasedDelta;
  platform::UniqueFile partial = StartPartial(step, head.path, head.basePath);
  if (!partial) return false;
  const UpdateFault staged = step.kind == StepKind::kCopy
                                 ? copy_step::Stage(head, base.base.get(), partial.release())
                                 : delta_step::Stage(package, head, base.base.get(), partial.release());
  if (staged.kind != FaultKind::kNone) return Fail(staged);
  steps_.steps().back().state = StepState::kStaged;
  return true;
}

bool Update::StageFolder(const package::RecordHead& head) {
  if (!Begin()) return false;
  std::wstring folder = steps_.installDir();
  if (!IsContainedPackagePath(head.path) || !platform::JoinPath(folder, head.path)) {
    return Fail(FaultKind::kBadRecord, head.path);
  }
  if (links_.ReachesThroughLink(steps_.installDir(), folder)) return Fail(FaultKind::kThroughLink, head.path);
  Step step;
  step.kind = StepKind::kFolder;
  step.state = StepState::kStaged;
  if (!List(step, head.path)) return false;
  // Made now, each missing folder in its held parent, as a partial file's
  // folders are, and named in the journal. The folder itself is reached as
  // the folder of a name in it, which FolderOf never looks at; a link or a
  // file in its place is no folder.
  const std::size_t known = createdFolders_.size();
  std::wstring inside;
  const platform::HeldFolder* made = tree_.FolderOf(head.path + L"\\*", inside, &createdFolders_);
  NoteMadeFolders(known);
  return made != nullptr || Fail(FaultKind::kCannotStage, head.path);
}

bool Update::StageRemoval(const package::RecordHead& head) {
  const DestinationCheck check = Check(head, package::RecordKind::kRemoval);
  if (!check.ok) return false;
  if (check.baseMissing) return true;
  Step step;
  step.kind = StepKind::kRemoval;
  step.replaces = true;
  if (!List(step, head.path)) return false;
  Step& listed = steps_.steps().back();
  return removal_step::Stage(listed, steps_.PathsOf(listed)) ||
         Fail(FaultKind::kBaseUnreadable, head.path);
}

bool Update::CommitSteps() {
  progress::Progress& progress = progress::OfUpdate();
  for (Step& step : steps_.steps()) {
    progress.SetFile(steps_.PackagePathOf(step));
    if (!CommitStep(step, steps_.PathsOf(step))) return false;
    progress.Advance(1);
  }
  return true;
}

bool Update::Commit() {
  // Every file is on the disk, and the journal sealed, before the first
  // one replaces anything: a cut from here on leaves each destination
  // whole, old or new, and the next run finishes the commit. The seal
  // flushes the journal's steps with the files' names: it vouches for both.
  if (!Begin() || !steps_.FlushPartialFiles() || !steps_.FlushFolders() ||
      !journal_.Seal(static_cast<std::uint32_t>(steps_.steps().size())) ||
      !CommitSteps() || !steps_.FlushFolders()) {
    Fail(FaultKind::kCannotCommit, std::wstring());
    Undo();
    return false;
  }
  finished_ = true;
  steps_.DropBackups();
  // Only now are the removed files' folders empty: their second names
  // stood in them until the commit. Before the journal goes, so that a
  // cut here leaves them to the next run's roll forward.
  steps_.RemoveEmptiedFolders();
  End();
  return true;
}

void Update::Undo() {
  if (finished_) return;
  finished_ = true;
  steps_.UndoAll();
  for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) steps_.RemoveFolder(*folder);
  // The undone moves are made durable as the commit's would have been.
  steps_.FlushFolders();
  End();
}

void Update::End() {
  journal_.End();
  tree_.Release();
  lock_.Release();
}

}  // namespace applier
