// Paths past MAX_PATH for the wide file functions.
#pragma once

#include <string>

namespace platform::win32 {

// `path` as the wide file functions take it at any length: a path whose
// full form would not fit in the limit of MAX_PATH is made full (the
// current folder joined, "." and ".." resolved, "/" made "\") and given
// the prefix "\\?\" ("\\?\UNC\" for a share), which lifts the limit. A
// path that fits, or that bears such a prefix already, is given back as it
// stands.
std::wstring SystemPath(const std::wstring& path);

}  // namespace platform::win32
