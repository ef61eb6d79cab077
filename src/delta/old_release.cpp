// Indexing the old release's files by path and by name.
#include "delta/old_release.h"

#include <unordered_set>

#include "delta/folded_names.h"

namespace delta {

OldRelease::OldRelease(const std::vector<TreeEntry>& oldTree, const std::vector<TreeEntry>& newTree) {
  std::unordered_set<std::wstring> newFiles;
  for (const TreeEntry& entry : newTree) {
    // Holds the new release's files by folded path, so that each old file can be marked as dropped
    // when the new release has no file there.
    if (!entry.isDirectory) newFiles.insert(FoldCase(entry.path));
  }
  // The last entry of each folded path, the one Windows keeps.
  std::unordered_map<std::wstring, const TreeEntry*> kept;
  for (const TreeEntry& entry : oldTree) {
    // A later entry with the same folded path overwrites an earlier one, so the last one in the
    // walk wins.
    if (!entry.isDirectory) kept[FoldCase(entry.path)] = &entry;
  }
  for (const TreeEntry& entry : oldTree) {
    if (entry.isDirectory) continue;
    const std::wstring folded = FoldCase(entry.path);
    // Earlier entries of a duplicated folded path are skipped, so each folded path gets exactly
    // one file and one `byPath_` entry.
    if (kept.at(folded) != &entry) continue;
    // `files_.size()` taken before the `push_back` is the index the new entry will have.
    byPath_.emplace(folded, files_.size());
    byName_[NameOf(folded)].push_back(files_.size());
    files_.push_back(OldFile{entry.path, newFiles.count(folded) == 0});
  }
}

std::optional<std::size_t> OldRelease::Find(const std::wstring& path) const {
  const auto found = byPath_.find(FoldCase(path));
  if (found == byPath_.end()) return std::nullopt;
  return found->second;
}

const std::vector<std::size_t>& OldRelease::Named(const std::wstring& name) const {
  // A static empty vector lets an unknown name still return a reference.
  static const std::vector<std::size_t> kNone;
  const auto found = byName_.find(FoldCase(name));
  return found == byName_.end() ? kNone : found->second;
}

}  // namespace delta
