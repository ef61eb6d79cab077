// Spill files on POSIX: unnamed with O_TMPFILE where the file system has it,
// the folder of an open stream read from /proc/self/fd.
#include "platform/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/posix/native_path.h"

namespace platform {
namespace {

// The unnamed file disappears when its descriptor closes. Without O_TMPFILE, mkostemp makes a
// named file that is unlinked at once, so only the descriptor keeps it. Returns -1 when both fail.
int OpenSpillFileIn(const std::string& folder) {
  const int file = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file >= 0) return file;
  std::string name = folder + "/.quorvane-spill-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

// TMPDIR when it is set and not empty, else "/tmp".
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

SpillFile::~SpillFile() {
  if (IsOpen()) close(static_cast<int>(handle_));
}

// The temporary folder is tried only after `folder` fails.
bool SpillFile::Open(const std::wstring& folder) {
  int file = OpenSpillFileIn(posix::ToNativePath(folder));
  if (file < 0) file = OpenSpillFileIn(TemporaryFolder());
  if (file < 0) return false;
  handle_ = file;
  return true;
}

bool SpillFile::Append(const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    // pwrite at size_ does not use or move the file offset. Short writes loop, and size_ grows by
    // each part written, so after a failure it still counts the bytes already written.
    const ssize_t written = pwrite(static_cast<int>(handle_), bytes, count, static_cast<off_t>(size_));
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
    size_ += static_cast<std::uint64_t>(written);
  }
  return true;
}

std::size_t SpillFile::ReadAt(unsigned char* bytes, std::size_t count, std::uint64_t offset) const {
  // pread leaves the file offset alone; an error and the end both yield 0.
  const ssize_t read = pread(static_cast<int>(handle_), bytes, count, static_cast<off_t>(offset));
  return read > 0 ? static_cast<std::size_t>(read) : 0;
}

std::wstring SpillFolderBeside(std::FILE* stream) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  std::string folder = TemporaryFolder();
  // A link target that is not an absolute path, or a failed readlink, leaves the temporary folder;
  // a file directly under "/" gives "/".
  if (length > 0 && target[0] == '/') {
    const std::string file(target, static_cast<std::size_t>(length));
    folder = file.substr(0, file.find_last_of('/'));
    if (folder.empty()) folder = "/";
  }
  return posix::FromNativePath(folder);
}

}  // namespace platform
