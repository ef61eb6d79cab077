// Identity, attributes and times of open handles, and streams over them.
#include "platform/win32/handle_info.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace platform::win32 {
namespace {

// Splits the 64-bit time into the two halves FILETIME keeps; for example, 4294967301 gives low 5
// and high 1.
FILETIME ToFiletime(FileTime time) {
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(time);
  result.dwHighDateTime = static_cast<DWORD>(time >> 32);
  return result;
}

FileTime FromFiletime(const FILETIME& time) {
  // The high half is widened to FileTime before the shift, so its bits are not lost.
  return (FileTime{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

}  // namespace

// The volume serial plus the 64-bit file index name one file whatever path reached it; no identity
// when the query fails.
std::optional<FileIdentity> IdentityOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

DWORD AttributesOfHandle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(handle, &info) ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool ReadTimesOfHandle(HANDLE handle, FileTimes& times) {
  FILETIME creation, lastAccess, lastWrite;
  // `times` is written only after the query succeeds, so a failure leaves it untouched.
  if (!GetFileTime(handle, &creation, &lastAccess, &lastWrite)) return false;
  times.creation = FromFiletime(creation);
  times.lastAccess = FromFiletime(lastAccess);
  times.lastWrite = FromFiletime(lastWrite);
  return true;
}

bool WriteTimesOfHandle(HANDLE handle, const FileTimes& times) {
  const FILETIME creation = ToFiletime(times.creation);
  const FILETIME lastAccess = ToFiletime(times.lastAccess);
  const FILETIME lastWrite = ToFiletime(times.lastWrite);
  // All three times are set in one call.
  return SetFileTime(handle, &creation, &lastAccess, &lastWrite) != FALSE;
}

std::FILE* StreamOfHandle(HANDLE handle, int flags, const char* mode) {
  // _O_BINARY is always added so the stream does no CR-LF translation of the bytes.
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (descriptor < 0) {
    // No descriptor owns the handle yet, so it is closed here.
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(descriptor, mode);
  // The descriptor now owns the handle, so closing the descriptor closes the handle too.
  if (stream == nullptr) _close(descriptor);
  return stream;
}

}  // namespace platform::win32
