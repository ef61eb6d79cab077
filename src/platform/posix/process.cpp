// Command line, own executable and current directory on POSIX.
#include "platform/posix/process.h"

#include <unistd.h>

#include <climits>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

namespace platform {
namespace {

// Filled by SetArguments, converted from UTF-8; CommandLineWords returns a copy.
std::vector<std::wstring> g_arguments;

}  // namespace

void posix::SetArguments(int argc, char** argv) {
  g_arguments.clear();
  for (int i = 0; i < argc; ++i) g_arguments.push_back(FromUtf8(argv[i]));
}

std::vector<std::wstring> CommandLineWords() { return g_arguments; }

std::wstring OwnExecutablePath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the string; a failure (-1) or an
  // empty result gives an empty path.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::wstring();
  return posix::FromNativePath(std::string(buffer, static_cast<std::size_t>(length)));
}

std::wstring CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::wstring();
  std::wstring directory = posix::FromNativePath(buffer);
  // A directory too long for kMaxPath with its terminator is reported as empty, the same as a
  // getcwd failure.
  if (directory.size() + 1 > kMaxPath) return std::wstring();
  return directory;
}

}  // namespace platform
