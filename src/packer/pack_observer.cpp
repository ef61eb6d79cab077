// The one observer of the packs, if any.
#include "packer/pack_observer.h"

namespace packer {
namespace {

PackObserver* g_packObserver = nullptr;

}  // namespace

void SetPackObserver(PackObserver* observer) { g_packObserver = observer; }

PackObserver* CurrentPackObserver() { return g_packObserver; }

}  // namespace packer
