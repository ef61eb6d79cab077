// The one view of the packs' progress, if any.
#include "packer/pack_progress.h"

namespace packer {
namespace {

PackProgress* g_packProgress = nullptr;

}  // namespace

void SetPackProgress(PackProgress* progress) { g_packProgress = progress; }

PackProgress* CurrentPackProgress() { return g_packProgress; }

}  // namespace packer
