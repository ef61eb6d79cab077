// One way to find the old files that a file of the new release may be
// built from. The planner asks its searches in turn through this interface
// alone and takes the first answer that names any file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace delta {

class BaseSearch {
 public:
  virtual ~BaseSearch() = default;

  // The old files (indices into OldRelease::files()) that this search
  // offers for the new release's file at `newPath`, best first; empty when
  // it finds none.
  virtual std::vector<std::size_t> Find(const std::wstring& newPath) = 0;
};

// At most this many bases are tried for one file: each costs a delta.
constexpr std::size_t kMostBasesTried = 3;

}  // namespace delta
