// Long paths through the "\\?\" prefix.
#include "platform/win32/system_path.h"

#include <windows.h>

namespace platform::win32 {
namespace {

// The longest full path that every wide file function takes without the
// prefix: CreateDirectoryW leaves room for an 8.3 name in MAX_PATH.
constexpr std::size_t kLongestPlainPath = MAX_PATH - 12;

}  // namespace

std::wstring SystemPath(const std::wstring& path) {
  if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\\\.\\") == 0) return path;
  // A relative path is resolved against the current folder, which alone may
  // be long: the full path decides.
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
  if (length == 0 || length >= needed) return path;
  full.resize(length);
  if (full.size() < kLongestPlainPath) return path;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace platform::win32
