// Spill files on Windows: a file of a unique name opened with
// FILE_FLAG_DELETE_ON_CLOSE, which the system removes when the handle
// closes, the process's end included; the folder of an open stream from
// its handle's final path.
#include "platform/spill_file.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>

#include "platform/win32/system_path.h"

namespace platform {
namespace {

// An OVERLAPPED naming `offset`, for a read or write there on a handle
// opened for synchronous access (which moves its file pointer, never used).
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// A name no other spill file of any process takes: the process id and a
// count of this process's files.
std::wstring SpillName() {
  static std::atomic<unsigned long> count{0};
  return L".quorvane-spill-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
}

HANDLE OpenSpillFileIn(const std::wstring& folder) {
  if (folder.empty()) return INVALID_HANDLE_VALUE;
  std::wstring path = folder;
  if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
  path += SpillName();
  // No sharing: nothing else opens the file, even by its name.
  return CreateFileW(win32::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  return length == 0 || length > MAX_PATH ? std::wstring(L".") : std::wstring(buffer, length);
}

}  // namespace

SpillFile::~SpillFile() {
  if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool SpillFile::Open(const std::wstring& folder) {
  HANDLE file = OpenSpillFileIn(folder);
  if (file == INVALID_HANDLE_VALUE) file = OpenSpillFileIn(TemporaryFolder());
  if (file == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

bool SpillFile::Append(const unsigned char* bytes, std::size_t count) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (count > 0) {
    // WriteFile takes a 32-bit count.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
    DWORD written = 0;
    OVERLAPPED at = At(size_);
    if (!WriteFile(file, bytes, chunk, &written, &at) || written == 0) return false;
    bytes += written;
    count -= written;
    size_ += written;
  }
  return true;
}

std::size_t SpillFile::ReadAt(unsigned char* bytes, std::size_t count, std::uint64_t offset) const {
  OVERLAPPED at = At(offset);
  DWORD read = 0;
  const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count, 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes, chunk, &read, &at)) return 0;
  return read;
}

std::wstring SpillFolderBeside(std::FILE* stream) {
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  std::wstring path(32768, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, &path[0], static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) return TemporaryFolder();
  path.resize(length);
  const std::size_t last = path.find_last_of(L'\\');
  return last == std::wstring::npos ? TemporaryFolder() : path.substr(0, last + 1);
}

}  // namespace platform
