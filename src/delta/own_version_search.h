// The search that offers a new file's own old version: the old release's
// file at its path, letter case ignored.
#pragma once

#include "delta/base_search.h"
#include "delta/old_release.h"

namespace delta {

class OwnVersionSearch final : public BaseSearch {
 public:
  explicit OwnVersionSearch(const OldRelease& old) : old_(old) {}

  // The old file at `newPath`, or none.
  std::vector<std::size_t> Find(const std::wstring& newPath) override;

 private:
  const OldRelease& old_;
};

}  // namespace delta
