// Stdio streams, file replacement and file times on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/failing_moves.h"
#include "platform/platform.h"
#include "platform/posix/file_times.h"
#include "platform/posix/native_path.h"
#include "platform/posix/plain_file.h"
#include "platform/retry.h"

namespace platform {

// Reading opens only plain files (posix/plain_file.h).
std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  const std::string nativePath = posix::ToNativePath(path);
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    std::FILE* stream = nullptr;
    RetryTransient([&] { return Outcome((stream = std::fopen(nativePath.c_str(), mode)) != nullptr); });
    return stream;
  }
  int descriptor = -1;
  RetryTransient([&] { return Outcome((descriptor = open(nativePath.c_str(), posix::kReadFlags)) >= 0); });
  return descriptor < 0 ? nullptr : posix::ReadStreamOf(descriptor, mode);
}

bool TruncateFile(std::FILE* stream, std::uint64_t size) {
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

bool MoveOverFile(const std::wstring& from, const std::wstring& to) {
  if (MoveIsMadeToFail()) return false;
  if (OccupantOf(to) == Occupant::kInTheWay) return false;
  const std::string nativeFrom = posix::ToNativePath(from);
  const std::string nativeTo = posix::ToNativePath(to);
  return RetryTransient([&] { return Outcome(std::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0); });
}

bool LinkFile(const std::wstring& existing, const std::wstring& link) {
  const std::string nativeExisting = posix::ToNativePath(existing);
  const std::string nativeLink = posix::ToNativePath(link);
  // linkat without AT_SYMLINK_FOLLOW links a symbolic link itself; link()
  // follows it on some systems.
  return RetryTransient([&] {
    return Outcome(linkat(AT_FDCWD, nativeExisting.c_str(), AT_FDCWD, nativeLink.c_str(), 0) == 0);
  });
}

bool RemoveFile(const std::wstring& path) {
  const std::string nativePath = posix::ToNativePath(path);
  return RetryTransient([&] { return Outcome(unlink(nativePath.c_str()) == 0); });
}

bool RemoveEmptyDirectory(const std::wstring& path) {
  const std::string nativePath = posix::ToNativePath(path);
  return RetryTransient([&] { return Outcome(rmdir(nativePath.c_str()) == 0); });
}

Occupant OccupantOf(const std::wstring& path) {
  const std::string nativePath = posix::ToNativePath(path);
  struct stat info;
  // lstat: a dangling symbolic link is a name that the move replaces too.
  if (lstat(nativePath.c_str(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? Occupant::kNothing : Occupant::kInTheWay;
  }
  if (S_ISLNK(info.st_mode) && stat(nativePath.c_str(), &info) != 0) return Occupant::kReplaceable;
  // rename() would quietly replace an empty directory or a file that no one
  // may write; Windows replaces neither. Nothing here holds files open
  // against replacement.
  if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0) return Occupant::kInTheWay;
  return Occupant::kReplaceable;
}

bool ReadFileTimes(const std::wstring& path, FileTimes& times) {
  return posix::ReadTimesAt(AT_FDCWD, posix::ToNativePath(path), 0, times);
}

bool WriteFileTimes(const std::wstring& path, const FileTimes& times) {
  const std::string nativePath = posix::ToNativePath(path);
  return RetryTransient([&] { return Outcome(posix::WriteTimesAt(AT_FDCWD, nativePath, times)); });
}

}  // namespace platform
