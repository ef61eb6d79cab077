// Directory listing on Windows through FindFirstFileW and FindNextFileW.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/system_path.h"

namespace platform {
namespace {

// Copies the entry's name and whether it is a directory into `entry`.
void TakeEntry(const WIN32_FIND_DATAW& data, DirectoryEntry& entry) {
  entry.name = data.cFileName;
  entry.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

DirectoryListing::DirectoryListing(const std::wstring& pattern) {
  WIN32_FIND_DATAW data;
  HANDLE handle = FindFirstFileW(win32::SystemPath(pattern).c_str(), &data);
  // On failure, handle_ is never set and INVALID_HANDLE_VALUE is never stored, so IsOpen and the
  // destructor need to test only for null.
  if (handle == INVALID_HANDLE_VALUE) return;
  handle_ = handle;
  // FindFirstFileW already gives the first match, so current_ holds it before any call to Next.
  TakeEntry(data, current_);
}

DirectoryListing::~DirectoryListing() {
  if (handle_ != nullptr) FindClose(static_cast<HANDLE>(handle_));
}

bool DirectoryListing::IsOpen() const { return handle_ != nullptr; }

bool DirectoryListing::Next() {
  if (handle_ == nullptr) return false;
  WIN32_FIND_DATAW data;
  // At the end of the listing or on an error, false comes back and current_ keeps the previous
  // entry.
  if (!FindNextFileW(static_cast<HANDLE>(handle_), &data)) return false;
  TakeEntry(data, current_);
  return true;
}

}  // namespace platform
