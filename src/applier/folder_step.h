// A "fldr" record's step: an empty folder of the new release. It is made
// while staging, among the folders the update creates (and an undo removes
// them while empty); the step stands in the list so that the commit, and a
// recovery from the journal, never remove it as a folder the removals
// emptied (StepList::RemoveEmptiedFolders).
#pragma once

#include "applier/staging_context.h"
#include "applier/step.h"

namespace applier::folder_step {

// Stages a "fldr" record: the empty folder is made now, with the folders
// above it that are missing, each named in the journal first and made in
// its held parent, and stays through the commit even where the removals
// empty it. A folder that exists already is no failure. False, with the
// fault noted in `context`, when the path leaves the install directory or
// leads through a link, or a file or a link stands in its place.
bool StageFolder(StagingContext& context, const package::RecordHead& head);

// Finds the folder still standing; false when something took its place.
bool Commit(Step& step, const StepPaths& paths);

// Nothing of its own: a folder the update made goes with the others.
void Undo(const Step& step, const StepPaths& paths);

// Nothing is left to do once the journal is sealed.
bool Finish(const Step& step, const StepPaths& paths);

}  // namespace applier::folder_step
