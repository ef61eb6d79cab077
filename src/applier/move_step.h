// A "copy" record's step whose base the update moves (base_moves.h): at
// the end of staging the base is renamed to the step's partial name beside
// the destination, so that from then on it is a partial file like any
// other, which the commit moves over the destination with the record's
// times and a recovery rolls forward as it does every partial file. Undone
// in two parts: the commit's, with every other step's, then the rename of
// the end of staging, so that each base goes back to a path that the
// undone commit freed.
#pragma once

#include <string>

#include "applier/staging_context.h"
#include "applier/step.h"

namespace applier::move_step {

// Renames the base `baseName` in `baseFolder`, the file `base`, to the
// step's partial name, never over a file that stands there. The step must
// be listed in the journal as a move, with the base's times (`oldTimes`,
// for the undo), made durable. False when the base is no longer that file or the
// rename fails; the step is then as it was, or, renamed, known to the undo.
bool RenameBaseAside(Step& step, const StepPaths& paths, const platform::HeldFolder& baseFolder,
                     const std::wstring& baseName, const platform::FileIdentity& base);

// At the end of staging, once the move of `step` is named in the journal
// and durable: renames its base to its partial name (RenameBaseAside).
// False, with the fault noted in `context`, when that fails.
bool MoveBaseAside(StagingContext& context, Step& step);

// Reverses the commit's part: moves the file back from the destination to
// the partial name, while the destination is still that file, and the old
// file back from its second name; before that, drops the second name.
void Undo(const Step& step, const StepPaths& paths);

// Reverses the rename of the end of staging, once every step's commit is
// undone: the partial file, the base, goes back to `baseName` in
// `baseFolder` (null when that folder cannot be reached) with its times,
// never over another file. A step read back from a journal knows no
// identity: its partial name carries the run's tag, so that whatever has
// that name is the base the run moved. A base's name that holds the same
// bytes again (a player or a launcher put the file back) keeps them, and
// the moved file, a copy of it now, goes. True when the base is back or was
// never moved; false when it stands at the partial name and cannot go back
// (its name taken by another file, or its folder gone): a state the update
// cannot explain, which a recovery leaves with its journal, naming the file.
bool PutBack(const Step& step, const StepPaths& paths, const platform::HeldFolder* baseFolder,
             const std::wstring& baseName);

}  // namespace applier::move_step
