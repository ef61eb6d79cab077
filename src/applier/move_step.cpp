// Moving a base into a partial file's place, and back.
#include "applier/move_step.h"

namespace applier::move_step {

bool RenameBaseAside(Step& step, const StepPaths& paths, const platform::HeldFolder& baseFolder,
                     const std::wstring& baseName, const platform::FileIdentity& base) {
  if (!baseFolder.Move(baseName, *paths.folder, paths.partial, false)) return false;
  // From here the undo moves back whatever file now has the partial name,
  // which can only be the one renamed: the name carries the run's tag. A
  // file put in the base's place since its check is found here.
  step.partial = IdentityIn(*paths.folder, paths.partial);
  step.state = StepState::kStaged;
  return step.partial == base;
}

void Undo(const Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  switch (step.state) {
    case StepState::kStaging:
    case StepState::kStaged:
      break;  // PutBack's
    case StepState::kBackedUp:
      folder.RemoveFile(paths.backup);
      break;
    case StepState::kDone:
      if (!step.partial || !(IdentityIn(folder, paths.destination) == *step.partial)) break;
      if (folder.Move(paths.destination, folder, paths.partial, false) && step.replaces) MoveBackupBack(paths, false);
      break;
  }
}

bool PutBack(const Step& step, const StepPaths& paths, const platform::HeldFolder* baseFolder,
             const std::wstring& baseName) {
  if (step.state == StepState::kStaging) return true;  // never renamed
  const std::optional<platform::FileIdentity> found = IdentityIn(*paths.folder, paths.partial);
  if (!found) {
    // Gone: a roll forward's move, or back already, perhaps cut off before
    // its times were given back, which a journal's step gives them where
    // the base's name holds the base.
    if (!step.partial && step.baseTimesKnown && baseFolder != nullptr &&
        HoldsFile(*baseFolder, baseName, step.content)) {
      baseFolder->WriteTimes(baseName, step.oldTimes);
    }
    return true;
  }
  // In the running update, another file.
  if (step.partial && !(*found == *step.partial)) return true;
  if (baseFolder == nullptr) return false;
  if (!paths.folder->Move(paths.partial, *baseFolder, baseName, false)) {
    // The base's name holds its bytes again: the moved file is a copy.
    return SameBytes(*paths.folder, paths.partial, *baseFolder, baseName) && paths.folder->RemoveFile(paths.partial);
  }
  // The commit may have given the file the record's times.
  if (step.partial || step.baseTimesKnown) baseFolder->WriteTimes(baseName, step.oldTimes);
  return true;
}


bool MoveBaseAside(StagingContext& context, Step& step) {
  const std::wstring basePath = context.steps.SourcePathOf(step);
  std::wstring name;
  const platform::HeldFolder* folder = context.tree.FolderOf(basePath, name, nullptr);
  return (folder != nullptr && RenameBaseAside(step, context.steps.PathsOf(step), *folder, name, *step.old)) ||
         context.Fail(FaultKind::kCannotStage, basePath);
}

}  // namespace applier::move_step
