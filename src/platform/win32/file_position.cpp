// 64-bit stream positions on Windows: the runtime's _fseeki64 and _ftelli64,
// in the 32-bit build as in the 64-bit one. A relative seek goes through
// them too, since fseek's SEEK_CUR adds a 32-bit ftell to the distance.
#include "platform/file_position.h"

#include <limits>

namespace platform {

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<__int64>::max()) &&
         _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool SeekBy(std::FILE* stream, std::int64_t distance) { return _fseeki64(stream, distance, SEEK_CUR) == 0; }

bool SeekToEnd(std::FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0; }

std::optional<std::uint64_t> PositionOf(std::FILE* stream) {
  const __int64 position = _ftelli64(stream);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

}  // namespace platform
