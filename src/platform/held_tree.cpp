// Walking and holding the folders of an install directory.
#include "platform/held_tree.h"

namespace platform {
namespace {

// The names of a relative path, "." and empty ones left out.
std::vector<std::wstring> NamesOf(const std::wstring& path) {
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring name = path.substr(start, end - start);
    if (!name.empty() && name != L".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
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

const HeldFolder* HeldTree::Folder(const std::wstring& folder, std::vector<std::wstring>* made) {
  const HeldFolder* parent = &root_;
  std::wstring key;
  for (const std::wstring& name : NamesOf(folder)) {
    if (!key.empty()) key += L'\\';
    key += name;
    auto found = held_.find(key);
    if (found == held_.end()) {
      HeldFolder child = parent->OpenFolder(name);
      // Made only when the name is free: a link or a file there fails the
      // making too.
      if (!child.Held() && made != nullptr && !parent->LookAt(name)) {
        child = parent->MakeFolder(name);
        if (child.Held()) made->push_back(key);
      }
      if (!child.Held()) return nullptr;
      found = held_.emplace(key, std::move(child)).first;
    }
    parent = &found->second;
  }
  return parent->Held() ? parent : nullptr;
}

const HeldFolder* HeldTree::FolderOf(const std::wstring& file, std::wstring& name, std::vector<std::wstring>* made) {
  const std::size_t separator = file.find_last_of(L"\\/");
  name = separator == std::wstring::npos ? file : file.substr(separator + 1);
  return Folder(separator == std::wstring::npos ? std::wstring() : file.substr(0, separator), made);
}

bool HeldTree::RemoveEmptyFolder(const std::wstring& folder) {
  std::wstring key;
  for (const std::wstring& name : NamesOf(folder)) key += (key.empty() ? L"" : L"\\") + name;
  if (key.empty()) return false;
  // Released first, with the folders below it (the keys that go on with a
  // "\", which "]" follows): Windows removes no folder that is held without
  // sharing its deletion, this program's own holds included.
  held_.erase(key);
  held_.erase(held_.lower_bound(key + L"\\"), held_.lower_bound(key + L"]"));
  std::wstring name;
  const HeldFolder* parent = FolderOf(key, name, nullptr);
  return parent != nullptr && parent->RemoveEmptyFolder(name);
}

}  // namespace platform
