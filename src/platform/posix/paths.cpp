// Path joining, relative paths and file-system probes on POSIX, with the
// behaviour of the Windows shell path functions the program relies on.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/native_path.h"

namespace platform {
namespace {

// Both slash directions count as separators here, though Canonicalize splits on backslashes only.
bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Any character before the colon counts as a drive, so "C:foo" and "C:\foo" both have one.
bool HasDrive(const std::wstring& path) { return path.size() >= 2 && path[1] == L':'; }

// Only two leading backslashes count; "//server" with forward slashes is not taken as UNC.
bool IsUnc(const std::wstring& path) {
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

// The root that ".." never climbs above: "\\", "\", "X:\" or "X:".
std::size_t RootLength(const std::wstring& path) {
  if (IsUnc(path)) return 2;
  if (!path.empty() && path[0] == L'\\') return 1;
  // "C:\x" gives 3 and "C:x" gives 2, so a drive-relative path keeps no backslash in its root.
  if (HasDrive(path)) return path.size() > 2 && path[2] == L'\\' ? 3 : 2;
  return 0;
}

// Drops "." segments and lets ".." remove the segment before it, splitting
// on "\" only, as PathCanonicalizeW does.
std::wstring Canonicalize(const std::wstring& path) {
  const std::size_t rootLength = RootLength(path);
  std::vector<std::wstring> segments;
  std::size_t start = rootLength;
  // The "<=" lets a trailing empty segment be seen; "a\" keeps its final backslash, since an empty
  // last segment is dropped only when nothing precedes it, which keeps "C:\" from becoming "C:\\".
  // A ".." at the root has nothing to pop and vanishes. Forward slashes are not split, so "a/../b"
  // stays one segment.
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == L"..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != L"." && !(last && segment.empty() && segments.empty())) {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::wstring result = path.substr(0, rootLength);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) result += L'\\';
    result += segments[i];
  }
  return result;
}

}  // namespace

// Leading backslashes of `more` are stripped unless it is UNC, so "\x" goes under `path`. A tail
// with a drive or UNC prefix replaces `path`. Example: "C:\game" and "\data\..\x.pak" give
// "C:\game\x.pak". On failure `path` is left as it was.
bool JoinPath(std::wstring& path, const std::wstring& more) {
  std::size_t skip = 0;
  if (!IsUnc(more)) {
    while (skip < more.size() && more[skip] == L'\\') ++skip;
  }
  const std::wstring tail = more.substr(skip);
  std::wstring joined;
  if (tail.empty()) {
    joined = path;
  } else if (path.empty() || HasDrive(tail) || IsUnc(tail)) {
    joined = tail;
  } else {
    joined = path;
    if (!IsSeparator(joined.back())) joined += L'\\';
    joined += tail;
  }
  joined = Canonicalize(joined);
  // The extra one is room for the terminating null.
  if (joined.size() + 1 > kMaxPath) return false;
  path = joined;
  return true;
}

// Yields ".\" plus the rest of `file` after `root` and one separator. The comparison is
// case-sensitive. It yields empty when `file` does not start with `root`, lacks a separator right
// after it, or equals `root` plus a separator. Example: "/g/" and "/g/a/b" give ".\a\b".
std::wstring RelativePath(const std::wstring& root, const std::wstring& file) {
  std::size_t rootLength = root.size();
  while (rootLength > 0 && IsSeparator(root[rootLength - 1])) --rootLength;
  if (file.size() <= rootLength + 1 || file.compare(0, rootLength, root, 0, rootLength) != 0 ||
      !IsSeparator(file[rootLength])) {
    return std::wstring();
  }
  std::wstring relative = L".\\" + file.substr(rootLength + 1);
  for (wchar_t& c : relative) {
    if (c == L'/') c = L'\\';
  }
  return relative;
}

std::string Utf8Text(const std::wstring& text) { return posix::ToUtf8(text); }

std::wstring DisplayPath(const std::wstring& path) {
  std::wstring shown = path;
  std::replace(shown.begin(), shown.end(), L'\\', L'/');
  return shown;
}

// stat follows links, so a link whose target is gone counts as absent.
bool PathExists(const std::wstring& path) {
  struct stat info;
  return stat(posix::ToNativePath(path).c_str(), &info) == 0;
}

bool IsDirectory(const std::wstring& path) {
  struct stat info;
  return stat(posix::ToNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The result is ignored; the process umask trims the 0777.
void MakeDirectory(const std::wstring& path) {
  mkdir(posix::ToNativePath(path).c_str(), 0777);
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
  struct stat info;
  if (stat(posix::ToNativePath(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// Unlike IdentityOf, lstat gives a link's own device and inode rather than its target's.
std::optional<FileIdentity> IdentityOfName(const std::wstring& path) {
  struct stat info;
  if (lstat(posix::ToNativePath(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

bool IsLink(const std::wstring& path) {
  struct stat info;
  return lstat(posix::ToNativePath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

std::optional<FileIdentity> IdentityOfStream(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

std::optional<std::uint64_t> SizeOfStream(std::FILE* stream) {
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || info.st_size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace platform
