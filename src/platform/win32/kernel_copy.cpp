// Windows copies no range of one file into another within the system: the
// caller reads and writes the bytes itself.
#include "platform/kernel_copy.h"

namespace platform {

KernelCopy CopyWithinSystem(std::FILE*, std::uint64_t, std::FILE*, std::uint64_t, SeenBytes, void*) {
  return KernelCopy::kUnavailable;
}

}  // namespace platform
