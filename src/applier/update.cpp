// The transaction of one update: the steps in their order, the lock, the
// journal, and the phases stage, commit and undo.
#include "applier/update.h"

#include "applier/base_file.h"
#include "applier/contained_path.h"
#include "applier/copy_step.h"
#include "applier/delta_step.h"
#include "applier/move_step.h"
#include "applier/recovery.h"
#include "applier/removal_step.h"
#include "applier/whole_file_step.h"
#include "package/side_file_names.h"
#include "platform/file_position.h"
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

Update::Update(std::wstring installDir, progress::Progress& progress)
    : steps_(tree_, std::move(installDir), 0), progress_(progress) {}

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
  UpdateFault recovery;
  recovered_ = RecoverCutOffUpdate(tree_, steps_.installDir(), progress_, recovery);
  if (recovered_ == RecoveryResult::kFailed) return Fail(recovery);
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
  DestinationCheck check =
      CheckDestination(tree_, steps_.installDir(), head, kind, links_, fault, BaseReading::kOnTheWayOrResult);
  if (!check.ok) Fail(fault);
  return check;
}

bool Update::List(const Step& step, const std::wstring& packagePath, const std::wstring& sourcePath) {
  const Step& listed = steps_.Add(step, packagePath, sourcePath);
  // Named in the journal before anything is made for it.
  return journal_.AddStep(steps_.EntryOf(listed)) || Fail(FaultKind::kCannotStage, packagePath);
}

bool Update::NoteMissingFolders(const std::wstring& file) {
  std::wstring name;
  if (tree_.FolderOf(file, name, nullptr) != nullptr) return true;
  // The shallowest folder missing, and every one below it, is named.
  const std::wstring spelled = SpelledPath(file);
  bool missing = false;
  for (std::size_t end = spelled.find(L'\\'); end != std::wstring::npos; end = spelled.find(L'\\', end + 1)) {
    const std::wstring folder = spelled.substr(0, end);
    missing = missing || tree_.FolderOf(folder + L"\\*", name, nullptr) == nullptr;
    if (missing && !journal_.AddFolder(folder)) return false;
  }
  return true;
}

StepPaths Update::MakeFoldersOf(const Step& step) {
  // Named in the journal before they are made, each in its held parent.
  if (!NoteMissingFolders(steps_.PackagePathOf(step))) return StepPaths{&NoFolder(), {}, {}, {}};
  return steps_.PathsOf(step, &createdFolders_);
}

platform::UniqueFile Update::CreatePartial(Step& listed) {
  const StepPaths paths = MakeFoldersOf(listed);
  // The creation is exclusive: a file of that name is never touched.
  platform::UniqueFile partial(paths.folder->CreateNewFile(paths.partial));
  // The undo touches a name only while it still leads to this file.
  listed.partial = partial ? platform::IdentityOfStream(partial.get()) : std::nullopt;
  if (!listed.partial) {
    partial.reset();
    RemoveIfStill(*paths.folder, paths.partial, listed.partial);
    Fail(FaultKind::kCannotStage, steps_.PackagePathOf(listed));
  }
  return partial;
}

platform::UniqueFile Update::StartPartial(const Step& step, const std::wstring& packagePath,
                                          const std::wstring& sourcePath) {
  if (!List(step, packagePath, sourcePath)) return nullptr;
  platform::UniqueFile partial = CreatePartial(steps_.steps().back());
  if (!partial) steps_.steps().pop_back();  // made nothing that stays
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
    case whole_file_step::Staged::kDamaged:
      return Fail(FaultKind::kDamagedStream, packagePath);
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
  step.content = head.newFile;
  step.checked = true;
  if (check.alreadyResult) {
    step.kind = StepKind::kTimes;
    step.state = StepState::kStaged;
    return List(step, head.path) && (SkipInstructions(package, head) || Fail(FaultKind::kBadDelta, head.path));
  }
  step.kind = StepKind::kDelta;
  platform::UniqueFile partial = StartPartial(step, head.path);
  if (!partial) return false;
  const std::optional<std::uint64_t> instructions = platform::PositionOf(package);
  const UpdateFault fault = delta_step::Stage(package, head, head.path, check.base.get(), partial.release());
  Step& staged = steps_.steps().back();
  staged.state = StepState::kStaged;
  // A destination of the old file's size that is the new file already (a
  // rerun) is told only now, by the read that tells why the result differs.
  // The rebuild stopped anywhere among the instructions: the package
  // stream is set on the next record from their start.
  if (fault.kind == FaultKind::kBaseContentDiffers && head.newFile.size == head.oldFile.size &&
      fault.found == head.newFile.crc) {
    const StepPaths paths = steps_.PathsOf(staged);
    RemoveIfStill(*paths.folder, paths.partial, staged.partial);
    staged.kind = StepKind::kTimes;
    return (instructions && platform::SeekTo(package, *instructions) && SkipInstructions(package, head)) ||
           Fail(FaultKind::kBadDelta, head.path);
  }
  return fault.kind == FaultKind::kNone || Fail(fault);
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
  step.content = head.newFile;
  step.checked = true;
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
  // to its path (a swap, a chain, its removal). Here only what costs no
  // read: its content is checked as it is read.
  UpdateFault fault;
  const DestinationCheck base =
      CheckBaseElsewhere(tree_, steps_.installDir(), head, links_, fault, BaseReading::kOnTheWay);
  if (!base.ok) return Fail(fault);
  if (kind == package::RecordKind::kCopy) {
    // Copied or moved at the end of staging (StageBases), when the whole
    // update is known.
    step.kind = StepKind::kCopy;
    const std::optional<platform::FileIdentity> identity = platform::IdentityOfStream(base.base.get());
    if (!identity) return Fail(FaultKind::kBaseUnreadable, head.basePath);
    if (!List(step, head.path, head.basePath)) return false;
    steps_.steps().back().old = identity;
    return true;
  }
  step.kind = StepKind::kBasedDelta;
  platform::UniqueFile partial = StartPartial(step, head.path, head.basePath);
  if (!partial) return false;
  const UpdateFault staged = delta_step::Stage(package, head, head.basePath, base.base.get(), partial.release());
  if (staged.kind != FaultKind::kNone) return Fail(staged);
  steps_.steps().back().state = StepState::kStaged;
  return true;
}

platform::UniqueFile Update::Reopen(const Step& step, const std::wstring& path) {
  UpdateFault fault;
  fault.path = path;
  std::wstring name;
  const platform::HeldFolder* folder = tree_.FolderOf(path, name, nullptr);
  platform::UniqueFile opened;
  const BaseState state =
      folder != nullptr ? OpenBaseFile(*folder, name, step.content.size, fault, opened) : BaseState::kMissing;
  if (state == BaseState::kMissing) fault.kind = FaultKind::kBaseMissing;
  // Another file put in its place since its check is no base.
  if (state == BaseState::kMatches && !(platform::IdentityOfStream(opened.get()) == step.old)) {
    fault.kind = FaultKind::kBaseNotAFile;
  }
  if (fault.kind == FaultKind::kNone) return opened;
  Fail(fault);
  return nullptr;
}

bool Update::StageCopy(Step& step) {
  const std::wstring basePath = steps_.SourcePathOf(step);
  const platform::UniqueFile base = Reopen(step, basePath);
  if (!base) return false;
  platform::UniqueFile partial = CreatePartial(step);
  if (!partial) return false;
  const UpdateFault fault =
      copy_step::Stage(steps_.PackagePathOf(step), basePath, step.content, base.get(), partial.release());
  if (fault.kind != FaultKind::kNone) return Fail(fault);
  step.state = StepState::kStaged;
  return true;
}

bool Update::CheckUnread(const Step& step, const std::wstring& path, std::set<std::wstring>& read) {
  std::wstring key = ContentKey(path, step.content);
  // Read already, by a copy or another check, and found to be this file.
  if (read.count(key) != 0) return true;
  const platform::UniqueFile opened = Reopen(step, path);
  if (!opened) return false;
  UpdateFault fault;
  fault.path = path;
  if (CheckContent(opened.get(), step.content, fault) != BaseState::kMatches) return Fail(fault);
  read.insert(std::move(key));
  return true;
}

bool Update::StageBases() {
  ChooseMoves(steps_);
  // The files read whole and found to be what their records name.
  std::set<std::wstring> read;
  // Copies first, each reading its base where the old release has it,
  // whichever copy moves that base after.
  for (Step& step : steps_.steps()) {
    if (!IsWaitingCopy(step)) continue;
    if (!StageCopy(step)) return false;
    read.insert(ContentKey(steps_.SourcePathOf(step), step.content));
  }
  // Every moved base and every removed file is then read once for its
  // check, before any base is renamed. Each move is named in the journal,
  // durable, before its base is renamed, and its destination's folders are
  // made first, so that a cut between the two finds every move it must undo
  // named.
  bool moves = false;
  for (Step& step : steps_.steps()) {
    if (step.kind == StepKind::kRemoval && !CheckUnread(step, steps_.PackagePathOf(step), read)) return false;
    if (step.kind != StepKind::kMove) continue;
    const std::wstring basePath = steps_.SourcePathOf(step);
    if (!CheckUnread(step, basePath, read)) return false;
    MakeFoldersOf(step);
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(basePath, name, nullptr);
    if (folder == nullptr || !folder->ReadTimes(name, step.oldTimes) || !journal_.AddMove(step.index, step.oldTimes)) {
      return Fail(FaultKind::kCannotStage, steps_.PackagePathOf(step));
    }
    moves = true;
  }
  if (moves && !journal_.Flush()) return Fail(FaultKind::kCannotStage, package::kJournalFileName);
  for (Step& step : steps_.steps()) {
    if (step.kind != StepKind::kMove || step.state != StepState::kStaging) continue;
    const std::wstring basePath = steps_.SourcePathOf(step);
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(basePath, name, nullptr);
    if (folder == nullptr || !move_step::Stage(step, steps_.PathsOf(step), *folder, name, *step.old)) {
      return Fail(FaultKind::kCannotStage, basePath);
    }
  }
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
  // folders are, and named in the journal first. The folder itself is
  // reached as the folder of a name in it, which FolderOf never looks at; a
  // link or a file in its place is no folder.
  const std::wstring inside = head.path + L"\\*";
  std::wstring name;
  return (NoteMissingFolders(inside) && tree_.FolderOf(inside, name, &createdFolders_) != nullptr) ||
         Fail(FaultKind::kCannotStage, head.path);
}

bool Update::StageRemoval(const package::RecordHead& head) {
  const DestinationCheck check = Check(head, package::RecordKind::kRemoval);
  if (!check.ok) return false;
  if (check.baseMissing) return true;
  Step step;
  step.kind = StepKind::kRemoval;
  step.replaces = true;
  // Read at the end of staging, once, with the bases that moves take.
  step.content = head.oldFile;
  step.checked = true;
  if (!List(step, head.path)) return false;
  if (!removal_step::Stage(steps_.steps().back(), check.base.get())) return Fail(FaultKind::kBaseUnreadable, head.path);
  return true;
}

bool Update::CommitSteps() {
  for (Step& step : steps_.steps()) {
    progress_.SetFile(steps_.PackagePathOf(step));
    if (!CommitStep(step, steps_.PathsOf(step))) return false;
    progress_.Advance(1);
  }
  return true;
}

bool Update::Commit() {
  // Every file is on the disk, and the journal sealed, before the first
  // one replaces anything: a cut from here on leaves each destination
  // whole, old or new, and the next run finishes the commit. The seal
  // flushes the journal's steps with the files' names: it vouches for both.
  if (!Begin() || !StageBases() || !steps_.FlushPartialFiles() || !steps_.FlushFolders()) {
    Fail(FaultKind::kCannotCommit, std::wstring());
    Undo();
    return false;
  }
  if (!journal_.Seal(static_cast<std::uint32_t>(steps_.steps().size())) || !CommitSteps() ||
      !steps_.FlushFolders()) {
    Fail(FaultKind::kCannotCommit, std::wstring());
    // The seal may be on the disk: the journal says durably that the undo
    // begins, so that a cut during it is undone too, never finished from a
    // folder half put back. Where it cannot, nothing is undone: the next
    // run finishes the commit from the sealed journal.
    if (!journal_.BeginUndo()) {
      Abandon();
      return false;
    }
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
  const bool basesBack = steps_.UndoAll();
  for (auto folder = createdFolders_.rbegin(); folder != createdFolders_.rend(); ++folder) steps_.RemoveFolder(*folder);
  // The undone moves are made durable as the commit's would have been.
  steps_.FlushFolders();
  // A moved base that could not go back stands at its side name: the
  // journal stays, so that the next run's recovery names it.
  if (!basesBack) {
    Abandon();
    return;
  }
  End();
}

void Update::Abandon() {
  finished_ = true;
  journal_.Abandon();
  tree_.Release();
  lock_.Release();
}

void Update::End() {
  // Durable before the outcome is shown.
  journal_.End();
  tree_.Release();
  lock_.Release();
}

}  // namespace applier
