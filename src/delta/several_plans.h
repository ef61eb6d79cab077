// One patch from several old releases: the plan of each old release
// against the new one, merged so that each file of the new release is
// expressed once for every distinct old content it can be built from, and
// each removed path once for every content the old releases had there.
#pragma once

#include <cstddef>
#include <vector>

#include "delta/diff_plan.h"
#include "delta/release_content.h"

namespace delta {

struct MergedStep {
  DiffStep step;
  std::size_t release;  // the old release (index into the plans) whose files the step is made from
  std::size_t run;      // the steps of one path share a run; a record is an alternative of the one before in its run
};

// Merges `plans`, one for each old release against the same new release
// (`contents[i]` answers for plans[i]'s old release), into one list:
// - the steps of a file of the new release, of every plan, one run for
//   its path, in order of the plans; a step whose bases (their paths and
//   contents) another step of the run has already is left out, since it
//   would give the same record; a whole file likewise (no bases); and for
//   each release that has the file as it is, where another has a step for
//   it, a copy of the file onto itself (its base the new file at its own
//   path), the way that release's folder holds already;
// - then the new release's empty folders, once each;
// - then the removals, one run a path, one step for each content the old
//   releases had there;
// - then the removed folders, once each.
// Runs come in the order the first plan that has them has them. A single
// plan comes back as it was, one run a step.
std::vector<MergedStep> MergePlans(const std::vector<DiffPlan>& plans, const std::vector<ReleaseContent*>& contents);

}  // namespace delta
