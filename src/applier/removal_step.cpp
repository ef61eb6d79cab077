// Removing a file that a removal record names, and reversing that.
#include "applier/removal_step.h"

namespace applier::removal_step {

bool NoteCheckedFile(Step& step, std::FILE* file) {
  step.old = platform::IdentityOfStream(file);
  step.state = StepState::kStaged;
  return step.old.has_value();
}

bool Commit(Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  const std::optional<platform::FileIdentity> found = IdentityIn(folder, paths.destination);
  // Gone with a move of the end of staging, whose base it was: done, with
  // nothing to keep.
  if (!found) {
    step.replaces = false;
    step.state = StepState::kDone;
    return true;
  }
  // Another file in its place since the stage is not this update's to remove.
  if (!(found == step.old)) return false;
  if (!folder.Link(paths.destination, folder, paths.backup)) return false;
  step.state = StepState::kBackedUp;
  if (!folder.RemoveFile(paths.destination)) return false;
  step.state = StepState::kDone;
  return true;
}

void Undo(const Step& step, const StepPaths& paths) {
  if (!step.replaces) return;  // nothing was removed: the file went with a move
  if (step.state == StepState::kBackedUp) {
    paths.folder->RemoveFile(paths.backup);
  } else if (step.state == StepState::kDone && !IdentityIn(*paths.folder, paths.destination)) {
    MoveBackupBack(paths, false);
  }
}

bool Finish(const Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  // Only the file the record removes: any other put there since stays.
  if (IdentityIn(folder, paths.destination) && (!step.checked || HoldsFile(folder, paths.destination, step.content)) &&
      !folder.RemoveFile(paths.destination)) {
    return false;
  }
  folder.RemoveFile(paths.backup);
  return true;
}


bool StageRemoval(StagingContext& context, const package::RecordHead& head) {
  const DestinationCheck check = context.Check(head, package::RecordKind::kRemoval);
  if (!check.ok) return false;
  if (check.baseMissing) return true;
  Step step;
  step.kind = StepKind::kRemoval;
  step.replaces = true;
  // Read at the end of staging, once, with the bases that moves take.
  step.content = head.oldFile;
  step.checked = true;
  if (!context.List(step, head.path)) return false;
  return NoteCheckedFile(context.steps.steps().back(), check.base.get()) ||
         context.Fail(FaultKind::kBaseUnreadable, head.path);
}

}  // namespace applier::removal_step
