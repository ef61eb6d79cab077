// Offering old files of the same name elsewhere.
#include "delta/same_name_search.h"

#include <algorithm>
#include <tuple>

#include "delta/folded_names.h"

namespace delta {

std::vector<std::size_t> SameNameSearch::Find(const std::wstring& newPath) {
  const std::optional<std::size_t> own = old_.Find(newPath);
  // An unreadable new file counts as size 0 for the distance.
  const std::uint64_t newSize = content_.SizeOf(Release::kNew, newPath).value_or(0);
  std::vector<std::tuple<bool, std::uint64_t, std::size_t>> ranked;  // (kept, size distance, index)
  for (const std::size_t i : old_.Named(NameOf(newPath))) {
    // The old file at the new file's own path is skipped.
    if (own == i) continue;
    const std::optional<std::uint64_t> size = content_.SizeOf(Release::kOld, old_.files()[i].path);
    // An old file whose size cannot be read is not offered.
    if (!size) continue;
    const std::uint64_t distance = *size > newSize ? *size - newSize : newSize - *size;
    // `kept` is false for a dropped file, and false sorts before true, so dropped files come
    // first.
    ranked.emplace_back(!old_.files()[i].dropped, distance, i);
  }
  // Tuples sort by field: dropped first, then smaller size distance, then lower index, which is
  // walk order.
  std::sort(ranked.begin(), ranked.end());
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < ranked.size() && i < kMostBasesTried; ++i) found.push_back(std::get<2>(ranked[i]));
  return found;
}

}  // namespace delta
