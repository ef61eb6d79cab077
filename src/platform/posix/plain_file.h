// Opening plain files only, for reading, on POSIX.
#pragma once

#include <fcntl.h>

#include <cstdio>

namespace platform::posix {

// The flags to open a file with for ReadStreamOf: O_NONBLOCK keeps the open
// itself from waiting on a named pipe.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// A stdio stream with `mode` ("rb") over `descriptor`, opened with
// kReadFlags, when it is a plain file: a folder holds nothing else on
// Windows, a named pipe would wait for a writer that never comes, and a
// device such as /dev/zero never ends. O_NONBLOCK is cleared before any
// read. Null otherwise, with the descriptor closed.
std::FILE* ReadStreamOf(int descriptor, const char* mode);

}  // namespace platform::posix
