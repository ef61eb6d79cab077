// The indexed layout of an update patch, made from the records that
// --diff's workers build in the first layout: the records are read back
// with the package reader, their heads become the index's entries, and
// their data follows the index without the heads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace publisher {

// Rewrites the records that `target` (open for appending, at `targetPath`)
// holds from `start` to its end, a package of the first layout without its
// trailer, as an indexed package with its trailer, in their place.
// `runs` gives each record's run (or is empty: each record its own): a
// record of the run of the record before is an alternative of it, and a
// whole file of a run that has one already is left out (the same bytes
// twice). A record of a run of several is never part of a solid stream. False
// when a record cannot be read back or described, a write fails, or the
// carrier would reach package::kMaxCarrierSize; what `target` then holds
// after `start` is undefined, and the caller truncates it.
// What the runs came to: the alternatives in the index, and the whole files
// left out as the same bytes as one of their run.
struct RunCounts {
  std::uint64_t alternatives = 0;
  std::uint64_t repeatedWholes = 0;
};
bool IndexPackage(std::FILE* target, const std::wstring& targetPath, std::uint64_t start,
                  const std::vector<std::size_t>& runs = {}, RunCounts* counts = nullptr);

}  // namespace publisher
