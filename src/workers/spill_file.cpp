// Unnamed temporary files, with O_TMPFILE where the file system has it.
#include "workers/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

namespace workers {
namespace {

// Tries an unnamed O_TMPFILE file first; where that open fails, falls back to mkostemp and unlinks
// the name at once, so only the descriptor keeps the file. -1 when both fail.
int OpenSpillFileIn(const std::string& folder) {
  const int file = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (file >= 0) return file;
  std::string name = folder + "/.quorvane-spill-XXXXXX";
  // mkostemp fills in the six X's inside name's own buffer, and the unlink below uses that
  // filled-in name.
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

int OpenSpillFile(const std::string& folder) {
  const int file = OpenSpillFileIn(folder);
  return file >= 0 ? file : OpenSpillFileIn(TemporaryFolder());
}

std::string SpillFolderBeside(std::FILE* stream) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fileno(stream));
  // readlink adds no terminator, so the length is used. A target not starting with '/', such as a
  // pipe's, falls back to the temporary folder.
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0 || target[0] != '/') return TemporaryFolder();
  return std::filesystem::path(std::string(target, static_cast<std::size_t>(length))).parent_path().string();
}

bool WriteAll(int file, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t written = write(file, bytes, count);
    // A write of zero counts as failure, so the loop cannot spin; a partial write advances and
    // retries.
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return true;
}

std::size_t ReadAt(int file, unsigned char* bytes, std::size_t count, std::uint64_t offset) {
  const ssize_t read = pread(file, bytes, count, static_cast<off_t>(offset));
  // Both -1 and end of file become 0.
  return read > 0 ? static_cast<std::size_t>(read) : 0;
}

}  // namespace workers
