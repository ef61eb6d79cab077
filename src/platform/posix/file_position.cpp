// 64-bit stream positions natively: off_t has 64 bits on every host built for.
#include "platform/file_position.h"

#include <sys/types.h>

#include <limits>

namespace platform {

// Refuses an offset above off_t's largest value, which the cast would turn negative, and then
// leaves the position where it was.
bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
         fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool SeekBy(std::FILE* stream, std::int64_t distance) {
  // A negative distance moves back; the cast keeps its sign.
  return fseeko(stream, static_cast<off_t>(distance), SEEK_CUR) == 0;
}

bool SeekToEnd(std::FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0; }

std::optional<std::uint64_t> PositionOf(std::FILE* stream) {
  const off_t position = ftello(stream);
  // ftello gives -1 on failure, which becomes nothing rather than a huge position.
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

}  // namespace platform
