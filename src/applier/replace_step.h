// The commit and the undo that whole files, deltas, copies and moves share: a partial file
// staged beside the destination is moved over it, the old file kept under a
// second name until the update ends.
#pragma once

#include "applier/step.h"

namespace applier::replace_step {

// Gives the old file its second name (when the step replaces one, and it is
// still there: a moved base is not), moves the partial file over the
// destination and gives it the record's times (a file whose times cannot
// be set still counts as applied). A destination found gone is no longer
// replaced: the move then fails rather than replace a file put there since.
bool Commit(Step& step, const StepPaths& paths);

// Removes the partial file; once moved, puts the old file back, or removes
// the new one when there was none.
void Undo(const Step& step, const StepPaths& paths);

// Moves the partial file over the destination if it is still there, with
// the record's times (or, moved already, gives the destination the times
// when its content is proven the record's), and removes the old file's
// second name.
bool Finish(const Step& step, const StepPaths& paths);

}  // namespace applier::replace_step
