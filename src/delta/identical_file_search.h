// The search for a file of the old release, at any path, that holds the
// very bytes of a new file: the new file then travels as a copy record.
#pragma once

#include <cstdint>
#include <map>

#include "delta/base_search.h"
#include "delta/old_release.h"
#include "delta/release_content.h"

namespace delta {

class IdenticalFileSearch final : public BaseSearch {
 public:
  // Learns every old file's size now; `old` and `content` must outlive it.
  IdenticalFileSearch(const OldRelease& old, ReleaseContent& content);

  // The one old file that holds the same bytes, compared by size, then
  // CRC-32, then byte by byte; of several, one of the same name first, then
  // one the new release drops, then the first in walk order. Empty when
  // there is none, or the new file is empty (a whole record of an empty
  // file is no larger than a copy).
  std::vector<std::size_t> Find(const std::wstring& newPath) override;

 private:
  const OldRelease& old_;
  ReleaseContent& content_;
  std::map<std::uint64_t, std::vector<std::size_t>> bySize_;
};

}  // namespace delta
