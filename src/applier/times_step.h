// The step of a record whose file the destination holds already (a rerun,
// or a file the player copied by hand): nothing is staged, and the commit
// gives the file the record's times where they are not yet the record's.
#pragma once

#include "applier/step.h"

namespace applier::times_step {

// Sets the record's times unless the file has them all; notes the old ones.
bool Commit(Step& step, const StepPaths& paths);

// Gives the file back the times it had, when the commit changed them.
void Undo(const Step& step, const StepPaths& paths);

// Sets the record's times, when the file there is proven the record's.
bool Finish(const Step& step, const StepPaths& paths);

}  // namespace applier::times_step
