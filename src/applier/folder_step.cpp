// An empty folder's step.
#include "applier/folder_step.h"

namespace applier::folder_step {

bool Commit(Step& step, const StepPaths& paths) {
  // The name itself is looked at in its held folder: a link is no folder.
  const std::optional<platform::NameInfo> found = paths.folder->LookAt(paths.destination);
  if (!found || found->kind != platform::NameKind::kFolder) return false;
  step.state = StepState::kDone;
  return true;
}

void Undo(const Step&, const StepPaths&) {}

bool Finish(const Step&, const StepPaths&) { return true; }

}  // namespace applier::folder_step
