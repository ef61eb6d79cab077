// Staging a delta: the rebuild, and its outcome as the update's fault.
#include "applier/delta_step.h"

#include "applier/base_file.h"
#include "applier/rebuild_from_delta.h"
#include "platform/file_position.h"
#include "applier/step.h"

namespace applier::delta_step {

UpdateFault RebuildIntoPartial(std::FILE* package, const package::RecordHead& head, const std::wstring& basePath,
                               std::FILE* base, std::FILE* partial) {
  std::uint32_t built = 0;
  const RebuildResult result = RebuildFromDelta(package, head, base, partial, &built);
  // Written out and closed whatever the result, which releases it.
  const bool closed = CloseWritten(partial);
  UpdateFault fault;
  fault.path = head.path;
  switch (result) {
    case RebuildResult::kRebuilt:
      fault.kind = closed ? FaultKind::kNone : FaultKind::kCannotStage;
      break;
    case RebuildResult::kBadInstructions:
      fault.kind = FaultKind::kBadDelta;
      break;
    case RebuildResult::kResultDiffers:
      // Only now is the base read whole, to tell a base that is not the old
      // release's file from instructions that build another file.
      fault = UpdateFault{FaultKind::kResultDiffers, head.path, head.newFile.crc, built};
      if (CheckContent(base, head.oldFile, fault) != BaseState::kMatches) fault.path = basePath;
      break;
    case RebuildResult::kReadFailed:
      fault.kind = FaultKind::kBaseUnreadable;
      break;
    case RebuildResult::kWriteFailed:
      fault.kind = FaultKind::kCannotStage;
      break;
  }
  return fault;
}


bool StageDelta(StagingContext& context, std::FILE* package, const package::RecordHead& head) {
  const DestinationCheck check = context.Check(head, package::RecordKind::kDelta);
  if (!check.ok) return false;
  Step step;
  step.replaces = true;
  step.times = head.times;
  step.content = head.newFile;
  step.checked = true;
  if (check.alreadyResult) {
    step.kind = StepKind::kTimes;
    step.state = StepState::kStaged;
    const bool listed = HasOtherNames(*check.folder, check.name) ? StageCopyOfDestination(context, step, head.path)
                                                                 : context.List(step, head.path);
    return listed &&
           (SkipInstructions(package, head) || context.Fail(FaultKind::kBadDelta, head.path));
  }
  step.kind = StepKind::kDelta;
  platform::UniqueFile partial = context.StartPartial(step, head.path);
  if (!partial) return false;
  const std::optional<std::uint64_t> instructions = platform::PositionOf(package);
  const UpdateFault fault = RebuildIntoPartial(package, head, head.path, check.base.get(), partial.release());
  Step& staged = context.steps.steps().back();
  staged.state = StepState::kStaged;
  // A destination of the old file's size that is the new file already (a
  // rerun) is told only now, by the read that tells why the result differs.
  // The rebuild stopped anywhere among the instructions: the package
  // stream is set on the next record from their start.
  if (fault.kind == FaultKind::kBaseContentDiffers && head.newFile.size == head.oldFile.size &&
      fault.found == head.newFile.crc) {
    const StepPaths paths = context.steps.PathsOf(staged);
    RemoveIfStill(*paths.folder, paths.partial, staged.partial);
    staged.kind = StepKind::kTimes;
    return (instructions && platform::SeekTo(package, *instructions) && SkipInstructions(package, head)) ||
           context.Fail(FaultKind::kBadDelta, head.path);
  }
  return fault.kind == FaultKind::kNone || context.Fail(fault);
}

bool StageBasedDelta(StagingContext& context, std::FILE* package, const package::RecordHead& head) {
  FromBase staged = CheckFromBase(context, package, head, package::RecordKind::kBasedDelta);
  if (!staged.ok || staged.done) return staged.ok;
  staged.step.kind = StepKind::kBasedDelta;
  platform::UniqueFile partial = context.StartPartial(staged.step, head.path, head.basePath);
  if (!partial) return false;
  const UpdateFault fault =
      RebuildIntoPartial(package, head, head.basePath, staged.base.base.get(), partial.release());
  if (fault.kind != FaultKind::kNone) return context.Fail(fault);
  context.steps.steps().back().state = StepState::kStaged;
  return true;
}

}  // namespace applier::delta_step
