// The search that offers old files of the new file's name in other
// folders: a file that a release moved and changed keeps its name more
// often than its content.
#pragma once

#include "delta/base_search.h"
#include "delta/old_release.h"
#include "delta/release_content.h"

namespace delta {

class SameNameSearch final : public BaseSearch {
 public:
  SameNameSearch(const OldRelease& old, ReleaseContent& content) : old_(old), content_(content) {}

  // Up to kMostBasesTried old files of the same last component, letter
  // case ignored, other than the one at `newPath` itself: the ones the new
  // release drops first, then those nearest the new file's size, then walk
  // order.
  std::vector<std::size_t> Find(const std::wstring& newPath) override;

 private:
  const OldRelease& old_;
  ReleaseContent& content_;
};

}  // namespace delta
