// Offering the old file at the new file's own path.
#include "delta/own_version_search.h"

namespace delta {

std::vector<std::size_t> OwnVersionSearch::Find(const std::wstring& newPath) {
  const std::optional<std::size_t> own = old_.Find(newPath);
  if (!own) return {};
  return {*own};
}

}  // namespace delta
