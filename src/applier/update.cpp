// The transaction of one update: the steps in their order, the lock, the
// journal, and the phases stage, commit and undo.
#include "applier/update.h"

#include "applier/base_file.h"
#include "applier/copy_step.h"
#include "applier/delta_step.h"
#include "applier/folder_step.h"
#include "applier/move_step.h"
#include "applier/removal_step.h"
#include "applier/whole_file_step.h"
#include "package/side_file_names.h"

namespace applier {

Update::Update(std::wstring installDir, progress::Progress& progress)
    : steps_(tree_, std::move(installDir), 0),
      context_{tree_, steps_, journal_, links_, createdFolders_, fault_},
      progress_(progress) {}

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
    return context_.Fail(FaultKind::kLocked, std::wstring());
  }
  // Held from here to the end: the install directory may be reached
  // through a link, the folders in it never are.
  if (!tree_.Held() && !tree_.Open(steps_.installDir())) return context_.Fail(FaultKind::kCannotStage, std::wstring());
  UpdateFault recovery;
  recovered_ = RecoverCutOffUpdate(tree_, steps_.installDir(), progress_, recovery);
  if (recovered_ == RecoveryResult::kFailed) return context_.Fail(recovery);
  if (!journal_.Begin(tree_.Root())) {
    journal_.End();
    return context_.Fail(FaultKind::kCannotStage, package::kJournalFileName);
  }
  steps_.SetRun(journal_.run());
  return true;
}

std::optional<std::size_t> Update::Choose(const std::vector<Alternative>& ways) {
  if (!Begin()) return std::nullopt;
  const std::optional<std::size_t> chosen = ChooseAlternative(tree_, ways);
  if (!chosen) context_.Fail(FaultKind::kMatchesNoRelease, ways.front().head.path);
  return chosen;
}

void Update::RefuseRecord(const std::wstring& path) { context_.Fail(FaultKind::kBadRecord, path); }

bool Update::Stage(package::ContentSource& content, const std::wstring& packagePath, const platform::FileTimes& times) {
  return Begin() && whole_file_step::StageWholeFile(context_, content, packagePath, times);
}

bool Update::StageDelta(std::FILE* package, const package::RecordHead& head) {
  return Begin() && delta_step::StageDelta(context_, package, head);
}

bool Update::StageFromBase(std::FILE* package, const package::RecordHead& head, package::RecordKind kind) {
  if (!Begin()) return false;
  return kind == package::RecordKind::kCopy ? copy_step::StageCopy(context_, head)
                                            : delta_step::StageBasedDelta(context_, package, head);
}

bool Update::StageRemoval(const package::RecordHead& head) {
  return Begin() && removal_step::StageRemoval(context_, head);
}

bool Update::StageFolder(const package::RecordHead& head) {
  return Begin() && folder_step::StageFolder(context_, head);
}

bool Update::CheckUnread(const Step& step, const std::wstring& path, std::set<std::wstring>& read) {
  std::wstring key = ContentKey(path, step.content);
  // Read already, by a copy or another check, and found to be this file.
  if (read.count(key) != 0) return true;
  const platform::UniqueFile opened = context_.Reopen(step, path);
  if (!opened) return false;
  UpdateFault fault;
  fault.path = path;
  if (CheckContent(opened.get(), step.content, fault) != BaseState::kMatches) return context_.Fail(fault);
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
    if (!copy_step::CopyWaitingBase(context_, step)) return false;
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
    context_.MakeFoldersOf(step);
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(basePath, name, nullptr);
    if (folder == nullptr || !folder->ReadTimes(name, step.oldTimes) || !journal_.AddMove(step.index, step.oldTimes)) {
      return context_.Fail(FaultKind::kCannotStage, steps_.PackagePathOf(step));
    }
    moves = true;
  }
  if (moves && !journal_.Flush()) return context_.Fail(FaultKind::kCannotStage, package::kJournalFileName);
  for (Step& step : steps_.steps()) {
    const bool waiting = step.kind == StepKind::kMove && step.state == StepState::kStaging;
    if (waiting && !move_step::MoveBaseAside(context_, step)) return false;
  }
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
    context_.Fail(FaultKind::kCannotCommit, std::wstring());
    Undo();
    return false;
  }
  if (!journal_.Seal(static_cast<std::uint32_t>(steps_.steps().size())) || !CommitSteps() ||
      !steps_.FlushFolders()) {
    context_.Fail(FaultKind::kCannotCommit, std::wstring());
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
