// The staging loops' reports into the update's progress.
#include "applier/staging_progress.h"

#include "progress/progress.h"

namespace applier {

bool StagingProgress::Continue() {
  progress::Progress& progress = progress::OfUpdate();
  if (++chunks_ % 64 == 0) {
    const long offset = std::ftell(package_);
    if (offset > 0) progress.ReachPackageOffset(static_cast<std::uint64_t>(offset));
  }
  return !progress.CancelRequested();
}

bool StagingGoesOn() { return !progress::OfUpdate().CancelRequested(); }

}  // namespace applier
