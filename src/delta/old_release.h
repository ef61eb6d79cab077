// The old release's files as bases for the new release's: one entry for
// each name that Windows tells apart, found by path or by file name.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "delta/tree_listing.h"

namespace delta {

struct OldFile {
  std::wstring path;  // as the old release's listing has it
  bool dropped = false;  // the new release has no file of this name (letter case ignored)
};

class OldRelease {
 public:
  // Where the old release holds two names that Windows takes for one (a
  // folder of a Linux build may), a Windows folder holds the later of them
  // in the walk's order, which a package written in that order leaves
  // there: that one is the file of the name, and the other is no base.
  OldRelease(const std::vector<TreeEntry>& oldTree, const std::vector<TreeEntry>& newTree);

  // In the old listing's walk order.
  const std::vector<OldFile>& files() const { return files_; }

  // The file that Windows finds at `path`, as an index into files().
  std::optional<std::size_t> Find(const std::wstring& path) const;

  // The files whose last component is `name`, letter case ignored, in
  // walk order.
  const std::vector<std::size_t>& Named(const std::wstring& name) const;

 private:
  std::vector<OldFile> files_;
  std::unordered_map<std::wstring, std::size_t> byPath_;                // by folded path
  std::unordered_map<std::wstring, std::vector<std::size_t>> byName_;  // by folded name
};

}  // namespace delta
