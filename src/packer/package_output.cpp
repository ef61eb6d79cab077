// The size limit of the carrier, checked before each write to the package.
#include "packer/package_output.h"

#include "package/layout.h"
#include "packer/debug_trace.h"
#include "packer/record_output.h"
#include "platform/file_position.h"

namespace packer {

// True only when the bytes so far, `count` more and the trailer still stay below kMaxCarrierSize,
// so the trailer always fits after the last record; a position that cannot be read counts as no
// room.
bool CarrierHasRoomFor(std::FILE* package, std::uint64_t count) {
  const std::optional<std::uint64_t> position = platform::PositionOf(package);
  if (position && *position + count + package::kTrailerSize < package::kMaxCarrierSize) return true;
  DebugTrace(L"the patch would reach 4 GiB, more than a patch can hold\n");
  return false;
}

// The limit is checked before any byte goes out, so a refused write leaves the package as it was;
// a short fwrite also gives false.
bool WriteToPackage(std::FILE* package, const void* bytes, std::size_t count) {
  return CarrierHasRoomFor(package, count) && std::fwrite(bytes, 1, count, package) == count;
}

// Each chunk a record streams into the package passes the same limit check.
bool PackageStreamOutput::Write(const void* bytes, std::size_t count) {
  return WriteToPackage(package_, bytes, count);
}

}  // namespace packer
