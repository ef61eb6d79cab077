// File times on POSIX: between the program's 100 ns ticks since 1601 and
// the system's seconds and nanoseconds since 1970.
#include "platform/posix/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>

namespace platform::posix {
namespace {

// Seconds from 1601-01-01 to 1970-01-01, and 100 ns ticks per second.
constexpr std::int64_t kEpochDifferenceSeconds = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;

FileTime ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<FileTime>((seconds + kEpochDifferenceSeconds) * kTicksPerSecond + nanoseconds / 100);
}

struct timespec ToTimespec(FileTime time) {
  // Divided while unsigned: a package may carry any 64-bit value, and one
  // with the top bit set would overflow a signed subtraction. The epoch
  // difference is whole seconds, so the remainder needs no adjusting.
  const FileTime ticksPerSecond = static_cast<FileTime>(kTicksPerSecond);
  struct timespec spec;
  spec.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(time / ticksPerSecond) - kEpochDifferenceSeconds);
  spec.tv_nsec = static_cast<long>(time % ticksPerSecond * 100);
  return spec;
}

}  // namespace

bool ReadTimesAt(int folder, const std::string& name, int flags, FileTimes& times) {
  struct statx info;
  if (statx(folder, name.c_str(), flags, STATX_ATIME | STATX_MTIME | STATX_BTIME, &info) != 0) return false;
  times.lastAccess = ToFileTime(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  times.lastWrite = ToFileTime(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  times.creation = (info.stx_mask & STATX_BTIME) ? ToFileTime(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                                 : times.lastWrite;
  return true;
}

bool WriteTimesAt(int folder, const std::string& name, const FileTimes& times) {
  const struct timespec both[2] = {ToTimespec(times.lastAccess), ToTimespec(times.lastWrite)};
  return utimensat(folder, name.c_str(), both, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace platform::posix
