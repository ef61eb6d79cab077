// Replacing a destination by its partial file, and reversing that.
#include "applier/replace_step.h"

namespace applier::replace_step {

bool Commit(Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  // A second name for the old file keeps it for the undo; the move over
  // the destination then replaces it in one step.
  bool overwrite = true;
  if (step.replaces && !folder.Link(paths.destination, folder, paths.backup)) {
    // Gone since it was staged: the base of a move, renamed away at the end
    // of staging. Nothing is kept, and nothing put there since is replaced.
    if (IdentityIn(folder, paths.destination)) return false;
    step.replaces = false;
    overwrite = false;
  }
  if (step.replaces) step.state = StepState::kBackedUp;
  // The partial file takes the record's times first, so that a cut right
  // after the move leaves them; they are set again after it, since Windows
  // may hand the replaced name's creation time on to it.
  folder.WriteTimes(paths.partial, step.times);
  if (!folder.Move(paths.partial, folder, paths.destination, overwrite)) return false;
  step.state = StepState::kDone;
  folder.WriteTimes(paths.destination, step.times);
  return true;
}

void Undo(const Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  switch (step.state) {
    case StepState::kStaging:
    case StepState::kStaged:
      RemoveIfStill(folder, paths.partial, step.partial);
      break;
    case StepState::kBackedUp:
      // The link was made by this update: no other file could take its name.
      folder.RemoveFile(paths.backup);
      RemoveIfStill(folder, paths.partial, step.partial);
      break;
    case StepState::kDone:
      // Something else at the destination now (another program's file) is
      // not this update's to replace or remove; the old file then stays
      // under its second name rather than be lost.
      if (!step.partial || !(IdentityIn(folder, paths.destination) == *step.partial)) break;
      if (step.replaces) {
        MoveBackupBack(paths, true);
      } else {
        folder.RemoveFile(paths.destination);
      }
      break;
  }
}

bool Finish(const Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  // The partial file is whole: the journal was sealed only once every one
  // was on the disk. Gone, it was moved already, and the file there is given
  // the record's times where it is proven the record's (a cut can come
  // between the move and the times).
  if (IdentityIn(folder, paths.partial)) {
    // Nothing is touched where the move cannot go.
    if (folder.OccupantOf(paths.destination) == platform::Occupant::kInTheWay) return false;
    folder.WriteTimes(paths.partial, step.times);  // as the commit does
    if (!folder.Move(paths.partial, folder, paths.destination, true)) return false;
    folder.WriteTimes(paths.destination, step.times);
  } else if (step.checked && HoldsFile(folder, paths.destination, step.content)) {
    folder.WriteTimes(paths.destination, step.times);
  }
  folder.RemoveFile(paths.backup);
  return true;
}

}  // namespace applier::replace_step
