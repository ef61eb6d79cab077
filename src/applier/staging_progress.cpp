// The staging loops' reports into the update's progress.
#include "applier/staging_progress.h"

#include "platform/file_position.h"
#include "progress/progress.h"

namespace applier {

bool StagingProgress::Continue() {
  progress::Progress& progress = progress::OfUpdate();
  if (++chunks_ % 64 == 0) {
    // 64-bit: Windows' ftell stops at 2 GiB, and the bar with it.
    if (const std::optional<std::uint64_t> offset = platform::PositionOf(package_)) {
      progress.ReachPackageOffset(*offset);
    }
  }
  return !progress.CancelRequested();
}

bool StagingGoesOn() { return !progress::OfUpdate().CancelRequested(); }

}  // namespace applier
