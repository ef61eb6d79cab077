// A removal record's step: the file the record names is checked while
// staging, kept under a second name and removed at the commit.
#pragma once

#include <cstdio>

#include "applier/staging_context.h"
#include "applier/step.h"

namespace applier::removal_step {

// Notes the identity of the checked file at the destination, `file`, open,
// so that the commit removes it only while the name still leads to it.
// False when it cannot be read.
bool NoteCheckedFile(Step& step, std::FILE* file);

// Stages a "remv" record: the file at the destination must be the one the
// record names (its size now, its content at the end of staging); the
// commit keeps it under a second name for the undo, then removes it, or
// finds it gone with a move. A file that is gone already is no failure:
// nothing is staged for it. False, with the fault noted in `context`, when
// a check fails, the journal cannot be written or the file cannot be read.
bool StageRemoval(StagingContext& context, const package::RecordHead& head);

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
