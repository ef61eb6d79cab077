// copy_file_range for the copy, a mapping of the source for the check.
#include "platform/kernel_copy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace platform {
namespace {

// How much of the source is mapped at once: the mapped pages count in the
// program's resident memory until they are unmapped.
constexpr std::uint64_t kMappedBytes = std::uint64_t{256} << 10;

// Hands the source's bytes [offset, offset + count) to `seen` through
// mappings of kMappedBytes. False when a mapping fails.
bool SeeThroughMapping(int source, std::uint64_t offset, std::uint64_t count, SeenBytes seen, void* context) {
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  while (count > 0) {
    const std::uint64_t start = offset / page * page;
    const std::uint64_t length = std::min(count, kMappedBytes);
    const std::uint64_t mapped = offset - start + length;
    void* view = mmap(nullptr, mapped, PROT_READ, MAP_SHARED | MAP_POPULATE, source, static_cast<off_t>(start));
    if (view == MAP_FAILED) return false;
    seen(context, static_cast<const unsigned char*>(view) + (offset - start), static_cast<std::size_t>(length));
    munmap(view, mapped);
    offset += length;
    count -= length;
  }
  return true;
}

}  // namespace

KernelCopy CopyWithinSystem(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t count,
                            SeenBytes seen, void* context) {
  if (std::fflush(to) != 0) return KernelCopy::kFailed;
  const int source = fileno(from);
  const int target = fileno(to);
  auto position = static_cast<off_t>(offset);
  for (std::uint64_t left = count; left > 0;) {
    const ssize_t copied = copy_file_range(source, &position, target, nullptr, static_cast<std::size_t>(left), 0);
    if (copied > 0) {
      left -= static_cast<std::uint64_t>(copied);
    } else if (copied == 0 || errno != EINTR) {
      // Refused before anything was written (another file system, one
      // without the call, an older kernel): the caller copies, and meets
      // any failure that is not the call's own again.
      return left == count ? KernelCopy::kUnavailable : KernelCopy::kFailed;
    }
  }
  // The stream learns where the descriptor now stands.
  const off_t end = lseek(target, 0, SEEK_CUR);
  if (end < 0 || fseeko(to, end, SEEK_SET) != 0) return KernelCopy::kFailed;
  return SeeThroughMapping(source, offset, count, seen, context) ? KernelCopy::kCopied : KernelCopy::kFailed;
}

}  // namespace platform
