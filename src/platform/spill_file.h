// Temporary files for bytes that wait on disk instead of in memory: the
// output of a job that waits for its turn, a delta's streams before its
// record is written. Nothing of one is left behind, even by a crash where
// the system allows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// One temporary file open for reading and writing, removed when closed.
class SpillFile {
 public:
  SpillFile() = default;
  // Closes the file, which removes it.
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Makes the file in `folder`: on POSIX unnamed where the file system has
  // unnamed files, else named and removed at once; on Windows named, and
  // removed by the system when its handle closes. When no file can be made
  // there (a read-only folder, say), one in the system's temporary folder,
  // though perhaps on a smaller disk. False when neither can be made.
  bool Open(const std::wstring& folder);
  bool IsOpen() const { return handle_ != kNoHandle; }
  // Writes all of bytes[0, count) after what was written before. False
  // on a write error (a full disk).
  bool Append(const unsigned char* bytes, std::size_t count);
  // Reads at most `count` bytes at `offset`. The count read; 0 at the end
  // or on a read error.
  std::size_t ReadAt(unsigned char* bytes, std::size_t count, std::uint64_t offset) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;  // also Windows' INVALID_HANDLE_VALUE
  std::intptr_t handle_ = kNoHandle;  // a descriptor on POSIX, a HANDLE on Windows
  std::uint64_t size_ = 0;            // bytes appended, where the next append goes
};

// The folder of the file open as `stream`, where spill files take room on
// the disk that file goes to anyway; the system's temporary folder when it
// cannot be told.
std::wstring SpillFolderBeside(std::FILE* stream);

}  // namespace platform
