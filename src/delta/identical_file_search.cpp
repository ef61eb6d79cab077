// Finding an identical old file by size, CRC-32 and bytes.
#include "delta/identical_file_search.h"

#include <algorithm>

#include "delta/folded_names.h"

namespace delta {

IdenticalFileSearch::IdenticalFileSearch(const OldRelease& old, ReleaseContent& content)
    : old_(old), content_(content) {
  for (std::size_t i = 0; i < old.files().size(); ++i) {
    const std::optional<std::uint64_t> size = content.SizeOf(Release::kOld, old.files()[i].path);
    // Empty files and files of unknown size never enter the index, so Find never returns them;
    // each size's list holds indices into old.files() in walk order.
    if (size && *size != 0) bySize_[*size].push_back(i);
  }
}

std::vector<std::size_t> IdenticalFileSearch::Find(const std::wstring& newPath) {
  const std::optional<std::uint64_t> size = content_.SizeOf(Release::kNew, newPath);
  const auto sameSize = size ? bySize_.find(*size) : bySize_.end();
  if (sameSize == bySize_.end()) return {};
  // The new file's CRC-32 is asked for only once some old file has its size.
  const std::optional<package::FileCheck> check = content_.CheckOf(Release::kNew, newPath);
  if (!check) return {};
  std::vector<std::size_t> candidates;
  for (const std::size_t i : sameSize->second) {
    // A missing old check never equals the new file's present one.
    if (content_.CheckOf(Release::kOld, old_.files()[i].path) == check) candidates.push_back(i);
  }
  const std::wstring name = FoldCase(NameOf(newPath));
  const auto rank = [&](std::size_t i) {
    const OldFile& file = old_.files()[i];
    // Rank 0 is same name and dropped, 1 same name kept, 2 other name dropped, 3 other name kept;
    // the stable sort keeps walk order within each rank.
    return (FoldCase(NameOf(file.path)) == name ? 0 : 2) + (file.dropped ? 0 : 1);
  };
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return rank(a) < rank(b); });
  for (const std::size_t i : candidates) {
    // A CRC-32 match whose bytes differ falls through to the next candidate.
    if (content_.SameContent(old_.files()[i].path, newPath)) return {i};
  }
  return {};
}

}  // namespace delta
