// Walking and holding the folders of an install directory.
#include "platform/held_tree.h"

namespace platform {
namespace {

// `path` with its names joined by "\", "." and empty ones left out.
std::wstring KeyOf(const std::wstring& path) {
  std::wstring key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring name = path.substr(start, end - start);
    if (!name.empty() && name != L".") key += (key.empty() ? L"" : L"\\") + name;
    start = end + 1;
  }
  return key;
}

// True when `path` is the folder `folder` or lies below it.
bool IsWithin(const std::wstring& path, const std::wstring& folder) {
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == L'\\');
}

}  // namespace

bool HeldTree::Open(const std::wstring& installDir) {
  Release();
  root_ = HeldFolder::Open(installDir);
  return root_.Held();
}

void HeldTree::Release() {
  held_.clear();
  root_ = HeldFolder();
}

const HeldFolder* HeldTree::Child(const HeldFolder& parent, const std::wstring& path, const std::wstring& name,
                                  std::vector<std::wstring>* made) {
  const auto held = held_.find(path);
  if (held != held_.end()) return &held->second;
  HeldFolder child = parent.OpenFolder(name);
  // Made only where the name is free: a link or a file there is no folder
  // to make.
  if (!child.Held() && made != nullptr && !parent.LookAt(name)) {
    child = parent.MakeFolder(name);
    if (child.Held()) made->push_back(path);
  }
  if (!child.Held()) return nullptr;
  return &held_.emplace(path, std::move(child)).first->second;
}

const HeldFolder* HeldTree::Folder(const std::wstring& path, std::vector<std::wstring>* made) {
  // Most files lie in a folder held already.
  const auto held = held_.find(path);
  if (held != held_.end()) return &held->second;
  const HeldFolder* folder = root_.Held() ? &root_ : nullptr;
  for (std::size_t start = 0; folder != nullptr && start < path.size();) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    folder = Child(*folder, path.substr(0, end), path.substr(start, end - start), made);
    start = end + 1;
  }
  return folder;
}

const HeldFolder* HeldTree::FolderOf(const std::wstring& file, std::wstring& name, std::vector<std::wstring>* made) {
  const std::wstring key = KeyOf(file);
  const std::size_t separator = key.rfind(L'\\');
  name = separator == std::wstring::npos ? key : key.substr(separator + 1);
  return Folder(separator == std::wstring::npos ? std::wstring() : key.substr(0, separator), made);
}

bool HeldTree::RemoveEmptyFolder(const std::wstring& folder) {
  const std::wstring key = KeyOf(folder);
  if (key.empty()) return false;
  // Released first, with the folders below it: Windows removes no folder
  // that is held without sharing its deletion, this program's own holds
  // included.
  for (auto held = held_.begin(); held != held_.end();) {
    held = IsWithin(held->first, key) ? held_.erase(held) : std::next(held);
  }
  std::wstring name;
  const HeldFolder* parent = FolderOf(key, name, nullptr);
  return parent != nullptr && parent->RemoveEmptyFolder(name);
}

}  // namespace platform
