// What every kind of step shares, and the choice of the unit for a kind.
#include "applier/step.h"

#include "applier/removal_step.h"
#include "applier/replace_step.h"
#include "applier/times_step.h"

namespace applier {

bool CloseWritten(std::FILE* stream) {
  const bool written = std::fflush(stream) == 0;
  return std::fclose(stream) == 0 && written;
}

void RemoveIfStill(const std::wstring& path, const std::optional<platform::FileIdentity>& identity) {
  if (identity ? platform::IdentityOfName(path) == *identity : platform::IdentityOfName(path).has_value()) {
    platform::RemoveFile(path);
  }
}

void MoveBackupBack(const StepPaths& paths) {
  platform::FileTimes oldTimes;
  const bool haveTimes = platform::ReadFileTimes(paths.backup, oldTimes);
  if (platform::MoveOverFile(paths.backup, paths.destination) && haveTimes) {
    platform::WriteFileTimes(paths.destination, oldTimes);
  }
}

bool CommitStep(Step& step, const StepPaths& paths) {
  switch (step.kind) {
    case StepKind::kRemoval:
      return removal_step::Commit(step, paths);
    case StepKind::kTimes:
      return times_step::Commit(step, paths);
    default:
      return replace_step::Commit(step, paths);
  }
}

void UndoStep(const Step& step, const StepPaths& paths) {
  switch (step.kind) {
    case StepKind::kRemoval:
      return removal_step::Undo(step, paths);
    case StepKind::kTimes:
      return times_step::Undo(step, paths);
    default:
      return replace_step::Undo(step, paths);
  }
}

bool FinishStep(const Step& step, const StepPaths& paths) {
  switch (step.kind) {
    case StepKind::kRemoval:
      return removal_step::Finish(step, paths);
    case StepKind::kTimes:
      return times_step::Finish(step, paths);
    default:
      return replace_step::Finish(step, paths);
  }
}

}  // namespace applier
