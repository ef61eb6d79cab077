// 64-bit stream positions on Windows: the runtime's _fseeki64 and _ftelli64,
// in the 32-bit build as in the 64-bit one. A relative seek goes through
// them too, since fseek's SEEK_CUR adds a 32-bit ftell to the distance.
#include "platform/file_position.h"

#include <limits>

namespace platform {
namespace {

// Wine's runtime keeps a stream's end-of-file indicator through _fseeki64,
// where fseek clears it, and the record loop stops on that indicator. Every
// read here is checked where it happens, so the error indicator, which
// clearerr clears too, holds nothing still wanted.
bool Seeked(std::FILE* stream, int result) {
  if (result != 0) return false;
  std::clearerr(stream);
  return true;
}

}  // namespace

bool SeekTo(std::FILE* stream, std::uint64_t offset) {
  return offset <= static_cast<std::uint64_t>(std::numeric_limits<__int64>::max()) &&
         Seeked(stream, _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET));
}

bool SeekBy(std::FILE* stream, std::int64_t distance) {
  return Seeked(stream, _fseeki64(stream, distance, SEEK_CUR));
}

bool SeekToEnd(std::FILE* stream) { return Seeked(stream, _fseeki64(stream, 0, SEEK_END)); }

std::optional<std::uint64_t> PositionOf(std::FILE* stream) {
  const __int64 position = _ftelli64(stream);
  if (position < 0) return std::nullopt;
  return static_cast<std::uint64_t>(position);
}

}  // namespace platform
