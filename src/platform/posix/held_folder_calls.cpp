// Held folders on POSIX: a folder is an open descriptor, and every name is
// resolved in its folder by the *at calls, without following a link at the
// name (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW, O_EXCL, renameat and unlinkat,
// which never follow one). A folder below the install directory is opened
// by its one name in its held parent with O_NOFOLLOW | O_DIRECTORY, so a
// link at any step of a walk fails it. openat2's RESOLVE_NO_SYMLINKS would
// refuse links on a whole path in one call; a walk of held folders, one
// name at a time, gives the same on every kernel and needs no fallback.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/held_folder_calls.h"
#include "platform/posix/file_times.h"
#include "platform/posix/native_path.h"
#include "platform/posix/plain_file.h"

namespace platform::held {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

int Descriptor(Folder folder) { return static_cast<int>(folder); }

// A name without separators needs no "\" made "/".
std::string Native(const std::wstring& name) { return posix::ToUtf8(name); }

}  // namespace

Folder OpenRoot(const std::wstring& path) {
  // A tree holds a descriptor for each folder that an update works in, and
  // a large update works in more folders than the usual soft limit of 1024
  // descriptors: the process takes what the hard limit allows.
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  return open(posix::ToNativePath(path).c_str(), kFolderFlags);
}

Folder OpenChild(Folder folder, const std::wstring& name) {
  return openat(Descriptor(folder), Native(name).c_str(), kFolderFlags | O_NOFOLLOW);
}

Folder MakeChild(Folder folder, const std::wstring& name) {
  const std::string native = Native(name);
  if (mkdirat(Descriptor(folder), native.c_str(), 0777) != 0) return kNoFolder;
  // Made and opened in two calls: a link put in its place between them
  // fails the open, and the folder, which no one knows of then, is
  // removed again if it is still there and empty.
  const int child = openat(Descriptor(folder), native.c_str(), kFolderFlags | O_NOFOLLOW);
  if (child < 0) unlinkat(Descriptor(folder), native.c_str(), AT_REMOVEDIR);
  return child;
}

void Close(Folder folder) { close(Descriptor(folder)); }

bool RemoveEmptyChild(Folder folder, const std::wstring& name) {
  // A link at the name is no folder: ENOTDIR.
  return unlinkat(Descriptor(folder), Native(name).c_str(), AT_REMOVEDIR) == 0;
}

std::FILE* CreateNew(Folder folder, const std::wstring& name) {
  // O_EXCL refuses any existing name, a link dangling or not among them.
  const int descriptor =
      openat(Descriptor(folder), Native(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) close(descriptor);
  return stream;
}

std::FILE* OpenPlainFile(Folder folder, const std::wstring& name) {
  const int descriptor = openat(Descriptor(folder), Native(name).c_str(), posix::kReadFlags | O_NOFOLLOW);
  return descriptor < 0 ? nullptr : posix::ReadStreamOf(descriptor, "rb");
}

bool MoveName(Folder from, const std::wstring& fromName, Folder to, const std::wstring& toName, bool replace) {
  // A file system without RENAME_NOREPLACE refuses the move that must not
  // replace (EINVAL) rather than risk it.
  return renameat2(Descriptor(from), Native(fromName).c_str(), Descriptor(to), Native(toName).c_str(),
                   replace ? 0 : RENAME_NOREPLACE) == 0;
}

bool LinkName(Folder from, const std::wstring& existing, Folder to, const std::wstring& linkName) {
  // Without AT_SYMLINK_FOLLOW a link is given the second name itself.
  return linkat(Descriptor(from), Native(existing).c_str(), Descriptor(to), Native(linkName).c_str(), 0) == 0;
}

bool RemoveName(Folder folder, const std::wstring& name) {
  return unlinkat(Descriptor(folder), Native(name).c_str(), 0) == 0;
}

std::optional<NameInfo> LookAtName(Folder folder, const std::wstring& name) {
  struct stat info;
  if (fstatat(Descriptor(folder), Native(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  const NameKind kind = S_ISREG(info.st_mode)   ? NameKind::kFile
                        : S_ISDIR(info.st_mode) ? NameKind::kFolder
                        : S_ISLNK(info.st_mode) ? NameKind::kLink
                                                : NameKind::kOther;
  return NameInfo{kind, FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
                  static_cast<std::uint32_t>(info.st_nlink)};
}

Occupant OccupantOfName(Folder folder, const std::wstring& name) {
  struct stat info;
  if (fstatat(Descriptor(folder), Native(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Occupant::kNothing : Occupant::kInTheWay;
  }
  // renameat would quietly replace a file that no one may write; Windows
  // does not. Nothing here holds files open against replacement.
  if (S_ISLNK(info.st_mode)) return Occupant::kReplaceable;
  if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0) return Occupant::kInTheWay;
  return Occupant::kReplaceable;
}

bool ReadTimesOf(Folder folder, const std::wstring& name, FileTimes& times) {
  return posix::ReadTimesAt(Descriptor(folder), Native(name), AT_SYMLINK_NOFOLLOW, times);
}

bool WriteTimesOf(Folder folder, const std::wstring& name, const FileTimes& times) {
  return posix::WriteTimesAt(Descriptor(folder), Native(name), times);
}

bool FlushName(Folder folder, const std::wstring& name) {
  // Nothing is written here: the folder's flush (syncfs) writes out the
  // whole file system, this file's content among it, so that all files
  // wait once together, as dpkg's unpack does. Starting each file's
  // writing first cost a call and a wait a file and gained nothing
  // measurable. The name must still be a plain file.
  struct stat info;
  if (fstatat(Descriptor(folder), Native(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISREG(info.st_mode)) return true;
  errno = EINVAL;
  return false;
}

bool FlushFolder(Folder folder) {
  // syncfs writes out every file and name of the file system, this
  // folder's among them, and since Linux 5.8 reports a write that failed.
  return syncfs(Descriptor(folder)) == 0;
}

bool FlushNameAlone(Folder folder, const std::wstring& name) {
  const int file = openat(Descriptor(folder), Native(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return false;
  struct stat info;
  const bool plain = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
  // The file's data and its size; its name is the folder's to flush.
  const bool flushed = plain && fdatasync(file) == 0;
  const int failure = plain ? errno : EINVAL;
  close(file);
  errno = failure;
  return flushed;
}

bool FlushNamesOf(Folder folder) { return fsync(Descriptor(folder)) == 0; }

std::optional<std::uint64_t> FileSystemOf(Folder folder) {
  struct stat info;
  if (fstat(Descriptor(folder), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_dev);
}

}  // namespace platform::held
