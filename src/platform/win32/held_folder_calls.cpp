// Held folders on Windows. A held folder is a handle opened without
// FILE_SHARE_DELETE: renaming, removing or replacing a folder takes DELETE
// access to it, which that share mode refuses to everyone for as long as
// the handle is open, so a held folder stays where it is and what it is.
// A folder below the install directory is opened by its one name relative
// to its held parent (NtCreateFile with a RootDirectory) with
// FILE_OPEN_REPARSE_POINT, and refused when it is a reparse point (a
// junction or a symbolic link): every step of the way is then a folder
// that is held and no link. Every other call opens its name relative to
// the held folder too, with FILE_OPEN_REPARSE_POINT so that a link at the
// name is opened itself and never followed, and renames and links name
// their new name relative to a held folder (FILE_RENAME_INFORMATION's and
// FILE_LINK_INFORMATION's RootDirectory). No call goes through a path, so
// nothing above the held folders, which the install directory's own path
// may cross, has a say either.
//
// Wine cannot make junctions or symbolic links, so the tests under Wine
// meet every call here but not a link; the reasoning above is what keeps
// a link out on Windows.
#include <windows.h>
#include <winternl.h>
#include <fcntl.h>

#include <cstring>

#include "platform/held_folder_calls.h"
#include "platform/retry.h"
#include "platform/win32/handle_info.h"
#include "platform/win32/system_path.h"

namespace platform::held {
namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Another program may read a held folder's names and create files in it,
// but not rename or remove it.
constexpr ULONG kShareHeld = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr ACCESS_MASK kHeldAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// The error a call gives for a name it refuses itself (a link where a
// folder or a plain file was asked for): one that passes by no retry.
constexpr DWORD kRefused = ERROR_CANT_ACCESS_FILE;

HANDLE HandleOf(Folder folder) { return reinterpret_cast<HANDLE>(folder); }

// A folder where a file was asked for: the system's own translation is
// ERROR_ACCESS_DENIED, which a scanner's brief hold gives too and which is
// therefore tried again, in vain, for seconds.
constexpr NTSTATUS kFileIsAFolder = static_cast<NTSTATUS>(0xC00000BA);  // STATUS_FILE_IS_A_DIRECTORY

bool Succeeded(NTSTATUS status) {
  if (status >= 0) return true;
  SetLastError(status == kFileIsAFolder ? kRefused : RtlNtStatusToDosError(status));
  return false;
}

// Opens `name` in `folder`, never following a link at the name; `options`
// are NtCreateFile's, to which FILE_OPEN_REPARSE_POINT and synchronous I/O
// (which the C runtime's streams need) are added. INVALID_HANDLE_VALUE on
// failure, with a Win32 error.
HANDLE OpenIn(Folder folder, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
              ULONG options) {
  if (name.size() * sizeof(wchar_t) > 0xFFFF) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING unicode;
  unicode.Buffer = const_cast<PWSTR>(name.c_str());
  unicode.Length = unicode.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, HandleOf(folder), nullptr);
  IO_STATUS_BLOCK io;
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
                   disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return Succeeded(status) ? handle : INVALID_HANDLE_VALUE;
}

// `handle` unless it is a reparse point (or its attributes cannot be read),
// which is then closed and refused.
HANDLE UnlessLink(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return handle;
  const DWORD attributes = win32::AttributesOfHandle(handle);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
  CloseHandle(handle);
  SetLastError(kRefused);
  return INVALID_HANDLE_VALUE;
}

// Runs `act` on the handle, closes it, and gives act's result; false for
// an invalid handle.
template <typename Act>
bool With(HANDLE handle, Act&& act) {
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool done = act(handle);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  SetLastError(error);
  return done;
}

bool DeleteOpened(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Renames the open file or gives it a second name (`kind`), `name` in the
// held folder `to`. The two records have the same layout.
bool Rename(HANDLE file, Folder to, const std::wstring& name, bool replace, FILE_INFORMATION_CLASS kind) {
  union {
    FILE_LINK_INFORMATION info;
    unsigned char bytes[sizeof(FILE_LINK_INFORMATION) + kMaxPath * sizeof(wchar_t)];
  } record;
  if (name.size() > kMaxPath) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  record.info.ReplaceIfExists = replace ? TRUE : FALSE;
  record.info.RootDirectory = HandleOf(to);
  record.info.FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(record.info.FileName, name.data(), name.size() * sizeof(wchar_t));
  IO_STATUS_BLOCK io;
  return Succeeded(NtSetInformationFile(file, &io, &record, sizeof record, kind));
}

// The second name as a copy with the same times, for FAT and exFAT volumes,
// which have no hard links; `source` is open for reading.
bool CopyAs(HANDLE source, Folder to, const std::wstring& name) {
  return With(OpenIn(to, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE),
              [&](HANDLE copy) {
                FileTimes times;
                bool copied = win32::ReadTimesOfHandle(source, times);
                char buffer[16384];
                DWORD read = 0;
                while (copied && (copied = ReadFile(source, buffer, sizeof buffer, &read, nullptr) != FALSE) &&
                       read > 0) {
                  DWORD written = 0;
                  copied = WriteFile(copy, buffer, read, &written, nullptr) && written == read;
                }
                copied = copied && win32::WriteTimesOfHandle(copy, times);
                // A copy that is not whole is no second name of the file.
                if (!copied) DeleteOpened(copy);
                return copied;
              });
}

}  // namespace

Folder OpenRoot(const std::wstring& path) {
  // Backup semantics opens a folder; links on the way are followed here.
  HANDLE handle = CreateFileW(win32::SystemPath(path).c_str(), kHeldAccess, kShareHeld, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE && (win32::AttributesOfHandle(handle) & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    SetLastError(ERROR_DIRECTORY);
    handle = INVALID_HANDLE_VALUE;
  }
  return reinterpret_cast<Folder>(handle);
}

Folder OpenChild(Folder folder, const std::wstring& name) {
  return reinterpret_cast<Folder>(UnlessLink(
      OpenIn(folder, name, kHeldAccess, kShareHeld, FILE_OPEN, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT)));
}

Folder MakeChild(Folder folder, const std::wstring& name) {
  // Made and held in one call.
  return reinterpret_cast<Folder>(
      OpenIn(folder, name, kHeldAccess, kShareHeld, FILE_CREATE, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT));
}

void Close(Folder folder) { CloseHandle(HandleOf(folder)); }

bool RemoveEmptyChild(Folder folder, const std::wstring& name) {
  // The deletion of a folder that is not empty fails (ERROR_DIR_NOT_EMPTY).
  return With(UnlessLink(OpenIn(folder, name, DELETE | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                                FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT)),
              DeleteOpened);
}

std::FILE* CreateNew(Folder folder, const std::wstring& name) {
  // FILE_CREATE fails on any existing name, a link's included. The share
  // mode is the C runtime's own, so that the file behaves as fopen's would.
  const HANDLE handle =
      OpenIn(folder, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  return handle == INVALID_HANDLE_VALUE ? nullptr : win32::StreamOfHandle(handle, _O_WRONLY, "wb");
}

std::FILE* OpenPlainFile(Folder folder, const std::wstring& name) {
  const HANDLE handle = UnlessLink(
      OpenIn(folder, name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE));
  return handle == INVALID_HANDLE_VALUE ? nullptr : win32::StreamOfHandle(handle, _O_RDONLY, "rb");
}

bool MoveName(Folder from, const std::wstring& fromName, Folder to, const std::wstring& toName, bool replace) {
  // FILE_WRITE_THROUGH on the moved file's handle writes the rename through,
  // as MoveFileExW's MOVEFILE_WRITE_THROUGH does.
  return With(OpenIn(from, fromName, DELETE, kShareAll, FILE_OPEN, FILE_WRITE_THROUGH),
              [&](HANDLE file) { return Rename(file, to, toName, replace, FileRenameInformation); });
}

bool LinkName(Folder from, const std::wstring& existing, Folder to, const std::wstring& linkName) {
  return With(OpenIn(from, existing, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE),
              [&](HANDLE file) {
                if (Rename(file, to, linkName, false, FileLinkInformation)) return true;
                const DWORD error = GetLastError();
                if (error != ERROR_INVALID_FUNCTION && error != ERROR_NOT_SUPPORTED) return false;
                // The same file opened again, for reading, not the name again.
                return With(ReOpenFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       FILE_FLAG_OPEN_REPARSE_POINT),
                            [&](HANDLE source) { return CopyAs(source, to, linkName); });
              });
}

bool RemoveName(Folder folder, const std::wstring& name) {
  return With(OpenIn(folder, name, DELETE, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE), DeleteOpened);
}

std::optional<NameInfo> LookAtName(Folder folder, const std::wstring& name) {
  std::optional<NameInfo> info;
  With(OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT),
       [&](HANDLE handle) {
         BY_HANDLE_FILE_INFORMATION found;
         if (!GetFileInformationByHandle(handle, &found)) return false;
         const DWORD attributes = found.dwFileAttributes;
         const NameKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? NameKind::kLink
                               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? NameKind::kFolder
                                                                                 : NameKind::kFile;
         info = NameInfo{kind,
                         FileIdentity{found.dwVolumeSerialNumber,
                                      (std::uint64_t{found.nFileIndexHigh} << 32) | found.nFileIndexLow},
                         found.nNumberOfLinks};
         return true;
       });
  return info;
}

Occupant OccupantOfName(Folder folder, const std::wstring& name) {
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  if (!With(OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT),
            [&](HANDLE handle) { return (attributes = win32::AttributesOfHandle(handle)) != INVALID_FILE_ATTRIBUTES; })) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Occupant::kNothing
                                                                          : Occupant::kInTheWay;
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) return Occupant::kInTheWay;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Occupant::kReplaceable;
  // An open for writing and deletion that shares nothing fails while any
  // other program, such as the running game, holds the file open, and for
  // a running program's own image; a scanner's hold passes within the
  // retries.
  const bool free = RetryTransient([&] {
    return Outcome(With(OpenIn(folder, name, GENERIC_WRITE | DELETE, 0, FILE_OPEN, FILE_NON_DIRECTORY_FILE),
                        [](HANDLE) { return true; }));
  });
  return free ? Occupant::kReplaceable : Occupant::kInTheWay;
}

bool ReadTimesOf(Folder folder, const std::wstring& name, FileTimes& times) {
  return With(OpenIn(folder, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT),
              [&](HANDLE handle) { return win32::ReadTimesOfHandle(handle, times); });
}

bool WriteTimesOf(Folder folder, const std::wstring& name, const FileTimes& times) {
  return With(OpenIn(folder, name, FILE_WRITE_ATTRIBUTES, kShareAll, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT),
              [&](HANDLE handle) { return win32::WriteTimesOfHandle(handle, times); });
}

bool FlushName(Folder folder, const std::wstring& name) {
  return With(UnlessLink(OpenIn(folder, name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                                FILE_NON_DIRECTORY_FILE)),
              [](HANDLE handle) { return FlushFileBuffers(handle) != FALSE; });
}

bool FlushFolder(Folder) {
  // Nothing is left to write: every move was written through, and every
  // file's content was flushed by FlushName.
  return true;
}

bool FlushNameAlone(Folder folder, const std::wstring& name) {
  // FlushName waits for its file alone already.
  return FlushName(folder, name);
}

bool FlushNamesOf(Folder) { return true; }  // written through, as FlushFolder says

std::optional<std::uint64_t> FileSystemOf(Folder folder) {
  const std::optional<FileIdentity> identity = win32::IdentityOfHandle(HandleOf(folder));
  if (!identity) return std::nullopt;
  return identity->volume;
}

}  // namespace platform::held
