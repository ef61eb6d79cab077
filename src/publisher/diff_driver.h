// --diff OLD... NEW PATCH: the update patch that turns the folder of any of
// several old releases, or of a mix of their files, into the new one's.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace publisher {

// Compares each of the folders `oldRoots` with `newRoot`, listed as pack
// mode walks "src" (see PlanDiff for what the patch does, and MergePlans
// for how the plans of several old releases become one), and appends to `target` one
// package: for every file that needs one, the smallest of its whole-file
// record and a delta record against each base the plan found, or a copy
// record of an identical old file; a folder record for every empty folder
// of NEW; a removal record for every removed file; then the trailer.
// `workers` threads build the records side by side; the package's bytes do
// not depend on how many. Writes one line of totals to `out`. Returns
// kExitSuccess; kExitPatchLacksFiles when some entries were left out, each
// named on `err`; kExitFailure, with the reason on `err` and the target as
// it was, when an OLD or NEW is no folder, a name is a file in one release and
// a folder in the other, two names of NEW are one to Windows, the target
// cannot be opened, or the package cannot be written whole (the target is
// then cut back to its old size).
int RunDiff(const std::vector<std::wstring>& oldRoots, const std::wstring& newRoot, const std::wstring& target,
            unsigned workers, std::ostream& out, std::ostream& err);

}  // namespace publisher
