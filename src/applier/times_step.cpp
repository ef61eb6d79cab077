// Giving a file that is already the record's result the record's times.
#include "applier/times_step.h"

namespace applier::times_step {
namespace {

bool SameTimes(const platform::FileTimes& a, const platform::FileTimes& b) {
  return a.creation == b.creation && a.lastAccess == b.lastAccess && a.lastWrite == b.lastWrite;
}

}  // namespace

bool Commit(Step& step, const StepPaths& paths) {
  const platform::HeldFolder& folder = *paths.folder;
  // A file whose times cannot be read or set still counts as applied, as a
  // moved one does.
  const bool known = folder.ReadTimes(paths.destination, step.oldTimes);
  if (!known || !SameTimes(step.oldTimes, step.times)) {
    step.timesChanged = known && folder.WriteTimes(paths.destination, step.times);
  }
  step.state = StepState::kDone;
  return true;
}

void Undo(const Step& step, const StepPaths& paths) {
  if (step.timesChanged) paths.folder->WriteTimes(paths.destination, step.oldTimes);
}

bool Finish(const Step& step, const StepPaths& paths) {
  // Only a file proven the record's: by its content where the record names
  // it, else by the last write time that made a whole file's step one of
  // times (whole_file_step).
  const platform::HeldFolder& folder = *paths.folder;
  platform::FileTimes found;
  const bool proven = step.checked
                          ? HoldsFile(folder, paths.destination, step.content)
                          : folder.ReadTimes(paths.destination, found) && found.lastWrite == step.times.lastWrite;
  if (proven) folder.WriteTimes(paths.destination, step.times);
  return true;
}

}  // namespace applier::times_step
