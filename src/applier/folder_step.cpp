// An empty folder's step.
#include "applier/folder_step.h"

namespace applier::folder_step {

bool Commit(Step& step, const StepPaths& paths) {
  if (!platform::IsDirectory(paths.destination)) return false;
  step.state = StepState::kDone;
  return true;
}

void Undo(const Step&, const StepPaths&) {}

bool Finish(const Step&, const StepPaths&) { return true; }

}  // namespace applier::folder_step
