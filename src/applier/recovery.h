// Recovery of an update that was cut off (a killed process, a power cut, a
// crash): run by the next update of the game folder, under its lock, before
// it stages anything, whichever patch it applies.
//
// Undo or finish? The journal is sealed only once every partial file and
// the journal itself are on the disk, and no destination is touched before
// that; a commit that fails says so in the journal, durably, before its
// undo touches anything. So:
// - A sealed journal whose commit did not turn to its undo is rolled
//   forward: every partial file is whole and durable, so the folder can
//   reach the release the cut update was making from the journal alone. A
//   patch made from that release then applies as usual, and the same patch
//   finds its files already done (a rerun).
// - Every other journal is rolled back from what the disk shows: one not
//   sealed (its partial files may be short, and no destination was touched
//   yet), one whose undo began (the undo is finished), and a damaged one
//   (an entry that fails its check with others after it: whatever it hid
//   may have happened). Each old file's second name goes back over the
//   destination, each moved base back to its own path (or goes, where that
//   path holds its bytes again), and the run's side files go.
// Whatever the journal says, no file is removed, replaced or given times
// unless it is proven replaceable: the record's result (its check, or a
// whole file's last write time), a side file of the cut run, or a file
// whose bytes stand safe under another name. A file that is none of these,
// or a side file of the run that a damaged journal does not name, stops the
// recovery before it changes anything more: the journal stays, and the
// fault names the file, which the player moves away or back so that the
// next run goes on. Files the journal does not name are never touched: its
// own side files carry its run's tag, which no other file has.
#pragma once

#include <string>

#include "applier/update_fault.h"
#include "platform/held_tree.h"
#include "progress/progress.h"

namespace applier {

enum class RecoveryResult {
  kNothingFound,  // no journal: no update was cut off
  kRecovered,     // the cut update was undone or finished, and its journal removed
  kFailed,        // a journal this program cannot explain, or a step that failed: the journal stays
};

// What the recovery of the next run would do with the journal in
// `installDir`, held as `tree`, told without changing anything: nothing (no
// journal, or one torn before anything was made), finish or undo the cut
// update, or fail before it changes anything, with `fault` as
// RecoverCutOffUpdate gives it (a journal it cannot read, a side file that
// a damaged journal does not name). A recovery that it says finishes or
// undoes may still stop at a file it cannot prove replaceable.
enum class CutOffPlan { kNone, kFinish, kUndo, kFails };
CutOffPlan PlanRecovery(platform::HeldTree& tree, const std::wstring& installDir, UpdateFault& fault);

// Looks for the journal in `installDir`, held as `tree`, and recovers what
// it names, acting through the held folders alone; its last act, the
// journal's removal, is durable. Reports its steps to `progress` as a
// phase of their own. On kFailed, `fault` is kCannotRecover with the path
// of the file to look at (the journal itself when it cannot be read), or
// none when a folder became a link or a call failed.
RecoveryResult RecoverCutOffUpdate(platform::HeldTree& tree, const std::wstring& installDir,
                                   progress::Progress& progress, UpdateFault& fault);

}  // namespace applier
