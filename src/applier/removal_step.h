// A removal record's step: the file the record names is checked while
// staging, kept under a second name and removed at the commit.
#pragma once

#include <cstdio>

#include "applier/step.h"

namespace applier::removal_step {

// Notes the identity of the checked file at the destination, `file`, open,
// so that the commit removes it only while the name still leads to it.
// False when it cannot be read.
bool Stage(Step& step, std::FILE* file);

// Gives the file its second name, then removes the destination; false when
// another file took its place since the stage, or either call fails. A file
// gone already (the base of a move) is done, with nothing to undo.
bool Commit(Step& step, const StepPaths& paths);

// Puts the file back under its name with its times, unless another file
// took the name meanwhile; before the removal, drops the second name.
void Undo(const Step& step, const StepPaths& paths);

// Removes the destination if it is still there and is the file the record
// names (a journal of the first version names none), and the second name.
bool Finish(const Step& step, const StepPaths& paths);

}  // namespace applier::removal_step
