// Reading and setting the three times of a file on POSIX, by a name in a
// folder (a descriptor, or AT_FDCWD for a path).
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::posix {

// Reads the times of `name` in `folder`; `flags` are statx's (such as
// AT_SYMLINK_NOFOLLOW). Not every file system keeps a birth time; the last
// write stands in for it there.
bool ReadTimesAt(int folder, const std::string& name, int flags, FileTimes& times);

// Sets the last access and last write times of `name` in `folder` itself,
// never a link's target; Linux has no call that sets a creation time.
bool WriteTimesAt(int folder, const std::string& name, const FileTimes& times);

}  // namespace platform::posix
