// Exclusive creation of new files on Windows.
#include <windows.h>
#include <fcntl.h>

#include "platform/platform.h"
#include "platform/retry.h"
#include "platform/win32/handle_info.h"

namespace platform {

std::FILE* CreateNewFile(const std::wstring& path) {
  // CREATE_NEW fails on any existing name. The share mode is the C
  // runtime's own for _wopen, so that the file behaves as fopen's would.
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryTransient([&] {
    handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return Outcome(handle != INVALID_HANDLE_VALUE);
  });
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return win32::StreamOfHandle(handle, _O_WRONLY, "wb");
}

}  // namespace platform
