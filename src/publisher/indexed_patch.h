// The indexed layout of an update patch, made from the records that
// --diff's workers build in the first layout: the records are read back
// with the package reader, their heads become the index's entries, and
// their data follows the index without the heads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace publisher {

// Rewrites the records that `target` (open for appending, at `targetPath`)
// holds from `start` to its end, a package of the first layout without its
// trailer, as an indexed package with its trailer, in their place. False
// when a record cannot be read back or described, a write fails, or the
// carrier would reach package::kMaxCarrierSize; what `target` then holds
// after `start` is undefined, and the caller truncates it.
bool IndexPackage(std::FILE* target, const std::wstring& targetPath, std::uint64_t start);

}  // namespace publisher
