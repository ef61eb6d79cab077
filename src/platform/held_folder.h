// Folders held open for the whole of an update, and the file operations
// made relative to them. A name given to a held folder is looked up in that
// folder alone and is never followed when it is a link, so that once a
// folder is held, no link put on the way to it, or in place of it, can lead
// an operation out of it. On Windows a held folder cannot be renamed,
// removed or replaced at all while it is held; on POSIX it can be moved,
// but the operations follow the folder, not its old name.
//
// Every name below is one name in the folder: not empty, not "." or "..",
// without "\" or "/". Any other name fails the call. Calls that create,
// open, flush, link, move or remove try again as platform/retry.h says,
// as the path-based calls of platform.h do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace platform {

// What a name in a folder stands for, the name itself and not what a link
// leads to.
enum class NameKind : std::uint8_t {
  kFile,    // a plain file
  kFolder,  // a folder
  kLink,    // a symbolic link, a junction or any other reparse point
  kOther,   // a device, a pipe, a socket (POSIX only)
};

struct NameInfo {
  NameKind kind = NameKind::kFile;
  FileIdentity identity;
  std::uint32_t names = 1;  // a file's names (hard links), this one included
};

class HeldFolder {
 public:
  // Holds nothing.
  HeldFolder() = default;
  // Releases the folder.
  ~HeldFolder();
  HeldFolder(HeldFolder&& other) noexcept;
  HeldFolder& operator=(HeldFolder&& other) noexcept;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Holds the folder at `path`, a whole path. Links on the way to it are
  // followed, once, here: the install directory may be reached through one.
  // An empty path is the current directory.
  // Holds nothing when `path` is not a folder or cannot be opened.
  static HeldFolder Open(const std::wstring& path);

  bool Held() const { return handle_ != kNoHandle; }

  // ---- Folders in this one

  // Holds the folder `name`; holds nothing when the name is missing, a
  // link, or not a folder.
  HeldFolder OpenFolder(const std::wstring& name) const;
  // Makes the folder `name` and holds it; holds nothing when anything of
  // that name exists, a link included, or the folder cannot be made.
  HeldFolder MakeFolder(const std::wstring& name) const;
  // Removes the folder `name` if it is empty; false when it is not, when
  // the name is a link or a file, and on Windows while the folder is held,
  // by this program too (a holder that removes a folder releases it first).
  bool RemoveEmptyFolder(const std::wstring& name) const;

  // ---- Files in this one

  // Creates `name` as a new file and opens it for writing, as fopen "wb"
  // would; null when anything of that name exists (a link, dangling or
  // not, included) or the file cannot be made. An existing file is never
  // opened or truncated.
  std::FILE* CreateNewFile(const std::wstring& name) const;
  // Opens the plain file `name` for reading ("rb"); null when the name is
  // missing, a link, a folder or anything but a plain file.
  std::FILE* OpenForReading(const std::wstring& name) const;
  // Moves the file or link `from` to `toName` in the held folder `to` (this
  // one or another) in one step. With `replace` a file or link at `toName`
  // is replaced, the name itself and never what a link leads to, except a
  // folder, a read-only file, or (Windows) a file that another program
  // holds open, which fail the move; without it any name there fails it.
  // False also when the n-th-move test hook of platform.h says so. On
  // Windows the move is written through when it returns; on POSIX it is
  // durable once `to` was flushed.
  bool Move(const std::wstring& from, const HeldFolder& to, const std::wstring& toName, bool replace) const;
  // Gives the file `existing` the second name `linkName` in the held folder
  // `to`, a link itself (never its target) when `existing` is a link.
  // Where the file system has no hard links (Windows' FAT and exFAT) the
  // second name is a copy with the same times. False when anything of that
  // name exists or `existing` is a folder.
  bool Link(const std::wstring& existing, const HeldFolder& to, const std::wstring& linkName) const;
  // Deletes the file or link `name` (never a link's target); false when
  // nothing was deleted, a folder included (on Windows a junction or a link
  // to a folder too, which are folders there).
  bool RemoveFile(const std::wstring& name) const;

  // ---- Names, times and durability

  // What `name` stands for; nothing when there is no such name.
  std::optional<NameInfo> LookAt(const std::wstring& name) const;
  // What stands at `name`, for a file that is to replace it (platform.h's
  // Occupant). A link is replaceable, as the move replaces the name
  // itself; on Windows a link to a folder counts as a folder.
  Occupant OccupantOf(const std::wstring& name) const;
  // Reads the three times of the file or link `name` itself.
  bool ReadTimes(const std::wstring& name, FileTimes& times) const;
  // Sets the times of the file or link `name` itself, never a link's
  // target. Where the system cannot set a creation time it passes over it.
  bool WriteTimes(const std::wstring& name, const FileTimes& times) const;
  // Makes durable, or lets the next Flush make durable, the content of the
  // closed file `name`: on Windows it is on the disk when this returns; on
  // POSIX it is durable once a folder of its file system was flushed (so
  // that many files wait for one flush, as dpkg does). False when the name
  // is not a plain file or the flush fails.
  bool FlushFile(const std::wstring& name) const;
  // Makes the names of this folder (files created, moved or removed in it)
  // durable. POSIX flushes the whole file system of the folder at once,
  // every file's content included; on Windows every move is written through
  // already and every file was flushed by FlushFile, so there is nothing
  // left to do.
  bool Flush() const;
  // Makes durable now the content of the file `name` and this folder's
  // names, waiting for them alone, not for the other writes of the file
  // system as Flush does on POSIX: for one small file that must reach the
  // disk before the update goes on. False when the name is not a plain
  // file or the flush fails.
  bool FlushFileAlone(const std::wstring& name) const;
  // Makes this folder's names durable, waiting for them alone (on Windows,
  // where every move and removal is written through, there is nothing to
  // wait for).
  bool FlushNames() const;
  // The file system the folder is on: the same number for every folder of
  // one file system, so that a caller flushes each file system once;
  // nothing when it cannot be told.
  std::optional<std::uint64_t> FileSystem() const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // also Windows' INVALID_HANDLE_VALUE
  explicit HeldFolder(std::intptr_t handle) : handle_(handle) {}

  // A descriptor on POSIX, a HANDLE on Windows; kNoHandle when not held.
  std::intptr_t handle_ = kNoHandle;
};

// Calls `beforeEachCall` before each call of a held folder that goes to the
// file system (each folder of a walk too), or none when null: a test swaps
// a folder for a link at that moment, as another program could.
void BeforeEachFolderCallForTesting(void (*beforeEachCall)());

}  // namespace platform
