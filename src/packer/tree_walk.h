// The depth-first walk of a source tree, in the order of each folder's
// listing, that hands every file to a record writer: pack mode's walk, and
// the count before a progress line.
#pragma once

#include <cstddef>
#include <string>

#include "packer/record_sink.h"

namespace packer {

// Walks the tree at `root` and hands every file to `records`, tracing each
// folder, file and entry left out when `traced`; sets `entriesLeftOut` to
// how many entries the walk itself left out (names and paths that no
// package can hold). False when the package could not be written whole;
// the walk stops there. A root that cannot be listed gives true.
bool WalkTree(const std::wstring& root, RecordSink& records, bool traced, std::size_t& entriesLeftOut);

}  // namespace packer
