// Stdio streams, removal, occupants and file times on Windows.
#include <windows.h>
#include <io.h>
#include <stdio.h>

#include "platform/platform.h"
#include "platform/retry.h"
#include "platform/win32/handle_info.h"
#include "platform/win32/system_path.h"

namespace platform {

// Widens the mode, maps the path through SystemPath, and opens with _wfopen under RetryTransient;
// null when no attempt succeeds.
std::FILE* OpenFile(const std::wstring& path, const char* mode) {
  // Each byte becomes one wchar_t, which is right for ASCII mode letters such as "rb" or "wb+".
  const std::wstring wideMode(mode, mode + strlen(mode));
  const std::wstring systemPath = win32::SystemPath(path);
  std::FILE* stream = nullptr;
  RetryTransient([&] { return Outcome((stream = _wfopen(systemPath.c_str(), wideMode.c_str())) != nullptr); });
  return stream;
}

bool TruncateFile(std::FILE* stream, std::uint64_t size) {
  // The flush comes first so bytes still in the stream's buffer are written before the cut, not
  // after it, where they would lengthen the file again; a failed flush skips the truncation.
  return fflush(stream) == 0 && _chsize_s(_fileno(stream), static_cast<__int64>(size)) == 0;
}

std::optional<std::uint64_t> SizeOfFileAt(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // Any failed query and any directory both give no size.
  if (!GetFileAttributesExW(win32::SystemPath(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // For example, high 1 and low 16 give 4294967312.
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool ReadFileTimes(const std::wstring& path, FileTimes& times) {
  // No access to the content: the times are readable even where the data
  // is not.
  const std::wstring systemPath = win32::SystemPath(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryTransient([&] {
    handle = CreateFileW(systemPath.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return Outcome(handle != INVALID_HANDLE_VALUE);
  });
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The handle is closed whatever the read gives, and the read's result is returned after.
  const bool read = win32::ReadTimesOfHandle(handle, times);
  CloseHandle(handle);
  return read;
}

bool WriteFileTimes(const std::wstring& path, const FileTimes& times) {
  const std::wstring systemPath = win32::SystemPath(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryTransient([&] {
    // GENERIC_WRITE carries the attribute-writing right the times need;
    // FILE_FLAG_OPEN_REPARSE_POINT sets a link's own times, not its target's.
    handle = CreateFileW(systemPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return Outcome(handle != INVALID_HANDLE_VALUE);
  });
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool written = win32::WriteTimesOfHandle(handle, times);
  CloseHandle(handle);
  return written;
}

}  // namespace platform
