// Stdio streams, removal, occupants and file times on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/file_times.h"
#include "platform/posix/native_path.h"
#include "platform/posix/plain_file.h"
#include "platform/retry.h"

namespace platform {

// Reading opens only plain files (posix/plain_file.h).
std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  const std::string nativePath = posix::ToNativePath(path);
  // Writing, appending and any "+" mode go straight to fopen; only a pure read takes the
  // plain-file path below.
  if (mode[0] != 'r' || std::strchr(mode, '+') != nullptr) {
    std::FILE* stream = nullptr;
    // The stream is set inside the try, so what is returned is that of the last try.
    RetryTransient([&] { return Outcome((stream = std::fopen(nativePath.c_str(), mode)) != nullptr); });
    return stream;
  }
  int descriptor = -1;
  RetryTransient([&] { return Outcome((descriptor = open(nativePath.c_str(), posix::kReadFlags)) >= 0); });
  // The descriptor stays -1 when every try failed.
  return descriptor < 0 ? nullptr : posix::ReadStreamOf(descriptor, mode);
}

bool TruncateFile(std::FILE* stream, std::uint64_t size) {
  // Flushed first, so bytes still buffered reach the file before its size is set and cannot extend
  // it again later.
  return std::fflush(stream) == 0 && ftruncate(fileno(stream), static_cast<off_t>(size)) == 0;
}

bool ReadFileTimes(const std::wstring& path, FileTimes& times) {
  // Flags 0 follow a link: these are its target's times.
  return posix::ReadTimesAt(AT_FDCWD, posix::ToNativePath(path), 0, times);
}

std::optional<std::uint64_t> SizeOfFileAt(const std::wstring& path) {
  struct stat status;
  // stat follows links; a folder or any other kind that is not a regular file gives nothing.
  if (stat(posix::ToNativePath(path).c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(status.st_size);
}

bool WriteFileTimes(const std::wstring& path, const FileTimes& times) {
  const std::string nativePath = posix::ToNativePath(path);
  return RetryTransient([&] { return Outcome(posix::WriteTimesAt(AT_FDCWD, nativePath, times)); });
}

}  // namespace platform
