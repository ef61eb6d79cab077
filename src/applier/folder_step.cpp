// An empty folder's step.
#include "applier/folder_step.h"

#include "applier/contained_path.h"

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


bool StageFolder(StagingContext& context, const package::RecordHead& head) {
  std::wstring folder = context.steps.installDir();
  if (!IsContainedPackagePath(head.path) || !platform::JoinPath(folder, head.path)) {
    return context.Fail(FaultKind::kBadRecord, head.path);
  }
  if (context.links.ReachesThroughLink(context.steps.installDir(), folder)) {
    return context.Fail(FaultKind::kThroughLink, head.path);
  }
  Step step;
  step.kind = StepKind::kFolder;
  step.state = StepState::kStaged;
  if (!context.List(step, head.path)) return false;
  // The folder itself is reached as the folder of a name in it, which
  // FolderOf never looks at; a link or a file in its place is no folder.
  const std::wstring inside = head.path + L"\\*";
  std::wstring name;
  const bool made = context.NoteMissingFolders(inside) &&
                    context.tree.FolderOf(inside, name, &context.createdFolders) != nullptr;
  return made || context.Fail(FaultKind::kCannotStage, head.path);
}

}  // namespace applier::folder_step
