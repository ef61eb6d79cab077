// Staging a copy: the base's bytes into the partial file, checked again as
// they pass.
#include "applier/copy_step.h"

#include <zlib.h>

#include "applier/step.h"
#include "platform/file_position.h"

namespace applier::copy_step {

UpdateFault Stage(const package::RecordHead& head, std::FILE* base, std::FILE* partial) {
  UpdateFault fault;
  fault.path = head.path;
  uLong crc = crc32(0, Z_NULL, 0);
  std::uint64_t size = 0;
  bool read = platform::SeekTo(base, 0);
  bool written = true;
  unsigned char chunk[64 * 1024];
  while (read && written) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, base);
    crc = crc32(crc, chunk, static_cast<uInt>(count));
    size += count;
    written = std::fwrite(chunk, 1, count, partial) == count;
    if (count < sizeof chunk) {
      read = std::ferror(base) == 0;
      break;
    }
  }
  // Written out and closed whatever happened, which releases it.
  written = CloseWritten(partial) && written;
  if (!read) {
    fault.kind = FaultKind::kBaseUnreadable;
  } else if (!written) {
    fault.kind = FaultKind::kCannotStage;
  } else if (size != head.newFile.size || crc != head.newFile.crc) {
    fault = UpdateFault{FaultKind::kResultDiffers, head.path, head.newFile.crc, static_cast<std::uint32_t>(crc)};
  }
  return fault;
}

}  // namespace applier::copy_step
