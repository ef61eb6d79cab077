// Streams over plain files only, on POSIX.
#include "platform/posix/plain_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::posix {

std::FILE* ReadStreamOf(int descriptor, const char* mode) {
  struct stat info;
  std::FILE* stream = nullptr;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    errno = EINVAL;
  } else if (fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK) == 0) {
    stream = fdopen(descriptor, mode);
  }
  // Every failure, fdopen's included, closes the descriptor, so on null the caller owns nothing.
  if (stream == nullptr) close(descriptor);
  return stream;
}

}  // namespace platform::posix
