// Replacing a destination by its partial file, and reversing that.
#include "applier/replace_step.h"

#include "applier/restore_file_times.h"

namespace applier::replace_step {

bool Commit(Step& step, const StepPaths& paths) {
  // A second name for the old file keeps it for the undo; the move over
  // the destination then replaces it in one step.
  if (step.replaces) {
    if (!platform::LinkFile(paths.destination, paths.backup)) return false;
    step.state = StepState::kBackedUp;
  }
  if (!platform::MoveOverFile(paths.partial, paths.destination)) return false;
  step.state = StepState::kDone;
  RestoreFileTimes(paths.destination, step.times);
  return true;
}

void Undo(const Step& step, const StepPaths& paths) {
  switch (step.state) {
    case StepState::kStaging:
    case StepState::kStaged:
      RemoveIfStill(paths.partial, step.partial);
      break;
    case StepState::kBackedUp:
      // The link was made by this update: no other file could take its name.
      platform::RemoveFile(paths.backup);
      RemoveIfStill(paths.partial, step.partial);
      break;
    case StepState::kDone:
      // Something else at the destination now (another program's file) is
      // not this update's to replace or remove; the old file then stays
      // under its second name rather than be lost.
      if (!step.partial || !(platform::IdentityOfName(paths.destination) == *step.partial)) break;
      if (step.replaces) {
        MoveBackupBack(paths);
      } else {
        platform::RemoveFile(paths.destination);
      }
      break;
  }
}

bool Finish(const Step& step, const StepPaths& paths) {
  // The partial file is whole: the journal was sealed only once every one
  // was on the disk. Gone, it was moved already.
  if (platform::OccupantOf(paths.partial) != platform::Occupant::kNothing) {
    if (!platform::MoveOverFile(paths.partial, paths.destination)) return false;
    RestoreFileTimes(paths.destination, step.times);
  }
  platform::RemoveFile(paths.backup);
  return true;
}

}  // namespace applier::replace_step
