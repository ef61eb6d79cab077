// Staging a delta: the rebuild, and its outcome as the update's fault.
#include "applier/delta_step.h"

#include "applier/base_file.h"
#include "applier/rebuild_from_delta.h"
#include "applier/step.h"

namespace applier::delta_step {

UpdateFault Stage(std::FILE* package, const package::RecordHead& head, const std::wstring& basePath, std::FILE* base,
                  std::FILE* partial) {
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

}  // namespace applier::delta_step
