// The portable part of HeldFolder: the rule for names, the test hooks and
// the retries around the backend's calls (held_folder_calls.h).
#include "platform/held_folder.h"

#include "platform/failing_moves.h"
#include "platform/held_folder_calls.h"
#include "platform/retry.h"

namespace platform {
namespace {

void (*g_beforeEachCall)() = nullptr;

// One name in the folder: a separator would let POSIX walk through the
// names before it without the checks of a held folder, and ".." would climb
// out of it.
bool IsOneName(const std::wstring& name) {
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/") == std::wstring::npos &&
         name.find(L'\0') == std::wstring::npos;
}

// True when `name` may be given to the held folder `folder`; calls the test
// hook, since a file-system call follows.
bool MayCall(const HeldFolder& folder, const std::wstring& name) {
  if (!folder.Held() || !IsOneName(name)) return false;
  if (g_beforeEachCall != nullptr) g_beforeEachCall();
  return true;
}

}  // namespace

void BeforeEachFolderCallForTesting(void (*beforeEachCall)()) { g_beforeEachCall = beforeEachCall; }

HeldFolder::~HeldFolder() {
  if (Held()) held::Close(handle_);
}

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoHandle; }

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
  if (this != &other) {
    if (Held()) held::Close(handle_);
    handle_ = other.handle_;
    other.handle_ = kNoHandle;
  }
  return *this;
}

HeldFolder HeldFolder::Open(const std::wstring& path) {
  if (g_beforeEachCall != nullptr) g_beforeEachCall();
  // An empty path is the current directory, as JoinPath takes it.
  return HeldFolder(held::OpenRoot(path.empty() ? std::wstring(L".") : path));
}

HeldFolder HeldFolder::OpenFolder(const std::wstring& name) const {
  if (!MayCall(*this, name)) return HeldFolder();
  return HeldFolder(held::OpenChild(handle_, name));
}

HeldFolder HeldFolder::MakeFolder(const std::wstring& name) const {
  if (!MayCall(*this, name)) return HeldFolder();
  return HeldFolder(held::MakeChild(handle_, name));
}

bool HeldFolder::RemoveEmptyFolder(const std::wstring& name) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::RemoveEmptyChild(handle_, name)); });
}

std::FILE* HeldFolder::CreateNewFile(const std::wstring& name) const {
  std::FILE* stream = nullptr;
  if (MayCall(*this, name)) {
    RetryTransient([&] { return Outcome((stream = held::CreateNew(handle_, name)) != nullptr); });
  }
  return stream;
}

std::FILE* HeldFolder::OpenForReading(const std::wstring& name) const {
  std::FILE* stream = nullptr;
  if (MayCall(*this, name)) {
    RetryTransient([&] { return Outcome((stream = held::OpenPlainFile(handle_, name)) != nullptr); });
  }
  return stream;
}

bool HeldFolder::Move(const std::wstring& from, const HeldFolder& to, const std::wstring& toName,
                      bool replace) const {
  if (!to.Held() || !IsOneName(toName) || MoveIsMadeToFail()) return false;
  // Windows refuses to replace a read-only file but Wine and POSIX replace
  // it, and POSIX would replace an empty folder by a folder: the same
  // question first gives the same answer everywhere.
  if (replace && to.OccupantOf(toName) == Occupant::kInTheWay) return false;
  return MayCall(*this, from) &&
         RetryTransient([&] { return Outcome(held::MoveName(handle_, from, to.handle_, toName, replace)); });
}

bool HeldFolder::Link(const std::wstring& existing, const HeldFolder& to, const std::wstring& linkName) const {
  return to.Held() && IsOneName(linkName) && MayCall(*this, existing) &&
         RetryTransient([&] { return Outcome(held::LinkName(handle_, existing, to.handle_, linkName)); });
}

bool HeldFolder::RemoveFile(const std::wstring& name) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::RemoveName(handle_, name)); });
}

std::optional<NameInfo> HeldFolder::LookAt(const std::wstring& name) const {
  if (!MayCall(*this, name)) return std::nullopt;
  return held::LookAtName(handle_, name);
}

Occupant HeldFolder::OccupantOf(const std::wstring& name) const {
  // A name that cannot be asked about cannot be replaced either.
  if (!MayCall(*this, name)) return Occupant::kInTheWay;
  return held::OccupantOfName(handle_, name);
}

bool HeldFolder::ReadTimes(const std::wstring& name, FileTimes& times) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::ReadTimesOf(handle_, name, times)); });
}

bool HeldFolder::WriteTimes(const std::wstring& name, const FileTimes& times) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::WriteTimesOf(handle_, name, times)); });
}

bool HeldFolder::FlushFile(const std::wstring& name) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::FlushName(handle_, name)); });
}

bool HeldFolder::Flush() const { return Held() && held::FlushFolder(handle_); }

bool HeldFolder::FlushFileAlone(const std::wstring& name) const {
  return MayCall(*this, name) && RetryTransient([&] { return Outcome(held::FlushNameAlone(handle_, name)); }) &&
         FlushNames();
}

bool HeldFolder::FlushNames() const { return Held() && held::FlushNamesOf(handle_); }

std::optional<std::uint64_t> HeldFolder::FileSystem() const {
  return Held() ? held::FileSystemOf(handle_) : std::nullopt;
}

}  // namespace platform
