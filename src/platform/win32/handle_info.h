// What an open handle tells and takes on Windows: its file's identity and
// times, and a stdio stream over it.
#pragma once

#include <windows.h>

#include <cstdio>
#include <optional>

#include "platform/platform.h"

namespace platform::win32 {

std::optional<FileIdentity> IdentityOfHandle(HANDLE handle);

// The attributes of the handle's file; INVALID_FILE_ATTRIBUTES on failure.
DWORD AttributesOfHandle(HANDLE handle);

// The handle needs FILE_READ_ATTRIBUTES to read them, FILE_WRITE_ATTRIBUTES
// to set them.
bool ReadTimesOfHandle(HANDLE handle, FileTimes& times);
bool WriteTimesOfHandle(HANDLE handle, const FileTimes& times);

// A stdio stream with `mode` over `handle`, which it then owns; `flags` are
// _open_osfhandle's (_O_RDONLY or _O_WRONLY). Null on failure, with the
// handle closed.
std::FILE* StreamOfHandle(HANDLE handle, int flags, const char* mode);

}  // namespace platform::win32
