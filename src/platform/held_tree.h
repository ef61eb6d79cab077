// The install directory and the folders below it that an update works in,
// each held (platform/held_folder.h) from the first time it is needed until
// the tree is released. A folder is reached from the install directory one
// name at a time, each opened in its held parent and never through a link,
// so that the whole way is held and no link put on it later can lead a call
// elsewhere.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/held_folder.h"

namespace platform {

class HeldTree {
 public:
  // Holds `installDir`, following links on the way to it (as
  // HeldFolder::Open does); false when it cannot be held.
  bool Open(const std::wstring& installDir);
  bool Held() const { return root_.Held(); }
  // The install directory itself.
  const HeldFolder& Root() const { return root_; }
  // Releases every folder.
  void Release();

  // The held folder of the file `file`, a path relative to the install
  // directory ("data\a.bin", ".\data\a.bin"; "\" and "/" separate), and in
  // `name` the file's name in it. The folders on the way that are not held
  // yet are opened; when `made` is given, missing ones are made, and their
  // relative paths ("data\new") appended to it, shallowest first. Null when
  // a folder on the way is missing (and not to be made), a link, a file, or
  // cannot be made or opened, or when a name is "..".
  const HeldFolder* FolderOf(const std::wstring& file, std::wstring& name, std::vector<std::wstring>* made);

  // Removes the folder `folder` (relative, as above) if it is empty, never
  // the install directory. Its hold and those of the folders below it are
  // released first, whether it is removed or not: what FolderOf gave for
  // them is no longer valid, and they are held again when next asked for.
  // False when it is not removed.
  bool RemoveEmptyFolder(const std::wstring& folder);

 private:
  // The held folder at `path`, a relative path as KeyOf gives it, as
  // FolderOf says.
  const HeldFolder* Folder(const std::wstring& path, std::vector<std::wstring>* made);
  // The held folder `name` of `parent`, at `path`, opened or made now if
  // it is not held yet.
  const HeldFolder* Child(const HeldFolder& parent, const std::wstring& path, const std::wstring& name,
                          std::vector<std::wstring>* made);

  HeldFolder root_;
  // By relative path, names joined by "\". A map, so that a folder handed
  // out stays where it is while others are added or released, and so that
  // an update of thousands of folders, which asks for a file's folder at
  // every step, finds it without looking through all of them.
  std::map<std::wstring, HeldFolder> held_;
};

}  // namespace platform
