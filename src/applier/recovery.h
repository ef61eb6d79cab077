// Recovery of an update that was cut off (a killed process, a power cut, a
// crash): run by the next update of the game folder, under its lock, before
// it stages anything, whichever patch it applies.
//
// Undo or finish? The journal is sealed only once every partial file and
// the journal itself are on the disk, and no destination is touched before
// that. So:
// - A journal that is not sealed is rolled back: its partial files may be
//   short, since the cut can have taken data that was never flushed, and
//   the package that would rebuild them may not be the one running now; no
//   destination was touched yet, so rolling back is removing side files,
//   and renaming each moved base back to its own path (a base whose path is
//   taken by another file cannot go back: the recovery fails, and the
//   journal stays).
// - A sealed journal is rolled forward: every partial file is whole and
//   durable, so the folder can reach the release the cut update was making
//   from the journal alone; rolling back would lean on second names and
//   file identities, which a folder copied or restored elsewhere does not
//   keep. A patch made from that release then applies as usual, and the
//   same patch finds its files already done (a rerun).
// Either way the folder ends as a release, or as a mix whose every file is
// one the running patch can complete file by file, never a half-written
// one. Files the journal does not name are never touched: its own side
// files carry its run's tag, which no other file has.
#pragma once

#include <string>

#include "platform/held_tree.h"

namespace applier {

enum class RecoveryResult {
  kNothingFound,  // no journal: no update was cut off
  kRecovered,     // the cut update was undone or finished, and its journal removed
  kFailed,        // a journal this program cannot explain, or a step that failed: the journal stays
};

// Looks for the journal in `installDir`, held as `tree`, and recovers what
// it names, acting through the held folders alone. Reports its steps to the
// update's progress as a phase of their own.
RecoveryResult RecoverCutOffUpdate(platform::HeldTree& tree, const std::wstring& installDir);

}  // namespace applier
