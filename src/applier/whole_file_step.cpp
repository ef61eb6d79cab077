// Staging a whole file, and finding a destination that is already the file.
#include "applier/whole_file_step.h"

#include "applier/base_file.h"
#include "applier/inflate_to_file.h"
#include "applier/staging_context.h"

namespace applier::whole_file_step {

Staged InflateIntoPartial(package::ContentSource& content, std::FILE* partial, const Step& step,
                          const StepPaths& paths) {
  const package::InflateResult inflated = InflateToFile(content, partial);
  const bool closed = CloseWritten(partial);
  if (inflated == package::InflateResult::kDamaged || inflated == package::InflateResult::kCutShort) {
    return Staged::kDamaged;
  }
  if (!closed || inflated != package::InflateResult::kComplete) return Staged::kFailed;
  // Only a destination with the record's last write time is read: a rerun
  // gave it those times, and a copy keeps them. Any other is replaced
  // unread, so that an update reads no old file and never waits on one
  // that a scanner holds. The old file is never reached through a link: a
  // link at the destination is replaced as a file.
  platform::FileTimes found;
  UpdateFault ignored;
  const platform::HeldFolder& folder = *paths.folder;
  if (!step.replaces || !folder.ReadTimes(paths.destination, found) || found.lastWrite != step.times.lastWrite ||
      LookAtBaseFile(folder, paths.destination, ignored) != BaseState::kMatches ||
      HasOtherNames(folder, paths.destination) ||
      !SameBytes(folder, paths.partial, folder, paths.destination)) {
    return Staged::kWritten;
  }
  RemoveIfStill(folder, paths.partial, step.partial);
  return Staged::kSameAsDestination;
}

bool StageWholeFile(StagingContext& context, package::ContentSource& content, const std::wstring& path,
                    const platform::FileTimes& times) {
  package::RecordHead head;
  head.path = path;
  const DestinationCheck check = context.Check(head, package::RecordKind::kFile);
  if (!check.ok) return false;
  Step step;
  step.kind = StepKind::kWholeFile;
  step.replaces = check.occupant == platform::Occupant::kReplaceable;
  step.times = times;
  platform::UniqueFile partial = context.StartPartial(step, path);
  if (!partial) return false;
  Step& staged = context.steps.steps().back();
  switch (InflateIntoPartial(content, partial.release(), staged, context.steps.PathsOf(staged))) {
    case Staged::kDamaged:
      return context.Fail(FaultKind::kDamagedStream, path);
    case Staged::kFailed:
      return context.Fail(FaultKind::kCannotStage, path);
    case Staged::kSameAsDestination:
      staged.kind = StepKind::kTimes;
      break;
    case Staged::kWritten:
      break;
  }
  staged.state = StepState::kStaged;
  return true;
}

}  // namespace applier::whole_file_step
