// Removing a file that a removal record names, and reversing that.
#include "applier/removal_step.h"

namespace applier::removal_step {

bool Stage(Step& step, const std::wstring& destination) {
  step.old = platform::IdentityOfName(destination);
  step.state = StepState::kStaged;
  return step.old.has_value();
}

bool Commit(Step& step, const StepPaths& paths) {
  // Another file in its place since the stage is not this update's to remove.
  if (!(platform::IdentityOfName(paths.destination) == step.old)) return false;
  if (!platform::LinkFile(paths.destination, paths.backup)) return false;
  step.state = StepState::kBackedUp;
  if (!platform::RemoveFile(paths.destination)) return false;
  step.state = StepState::kDone;
  return true;
}

void Undo(const Step& step, const StepPaths& paths) {
  if (step.state == StepState::kBackedUp) {
    platform::RemoveFile(paths.backup);
  } else if (step.state == StepState::kDone && !platform::IdentityOfName(paths.destination)) {
    MoveBackupBack(paths);
  }
}

bool Finish(const Step&, const StepPaths& paths) {
  if (platform::OccupantOf(paths.destination) != platform::Occupant::kNothing &&
      !platform::RemoveFile(paths.destination)) {
    return false;
  }
  platform::RemoveFile(paths.backup);
  return true;
}

}  // namespace applier::removal_step
