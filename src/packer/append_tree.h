// The walk of the source tree in pack mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "package/work_summary.h"

// Appends one record for every file below `root` to g_packageOut, depth
// first in listing order, and traces every directory ("<path>") and file
// ("path") it meets to the debugger output. Entries whose names cannot
// stand in a package path, whose path would not fit in platform::kMaxPath
// units, or (for directories) that are already on the walk path are left
// out with a trace line; files that cannot be read are left out whole, and
// traced with the reason when their record's turn comes. The records may be
// made several at once (MakeRecordSink); they are written in the walk's
// order all the same. Returns false when the package could not be written
// whole, after which the caller must discard it; a root that cannot be
// listed gives true and no records. `entriesLeftOut`, when given, receives
// how many files and folders were left out (the package's own file and
// folders already on the walk path are not counted: no patch could hold
// them). `work`, when given, receives the work of each record written, in
// package order, for the package's work summary. The pack's progress
// (packer::CurrentPackProgress), if any, is told each record written.
bool AppendTree(const std::wstring& root, std::size_t* entriesLeftOut = nullptr,
                std::vector<package::RecordWork>* work = nullptr);

namespace packer {

// What AppendTree would hand to its record writer below `root`: the files
// and their bytes, found by the same walk without a trace line; a file
// that cannot be opened counts no bytes. For a progress line's totals.
struct TreeSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
TreeSize MeasureTree(const std::wstring& root);

}  // namespace packer
