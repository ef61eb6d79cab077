// One step of an update: what it does to one destination and how far it
// got. Each kind is a unit of its own that knows how to stage, commit and
// undo it (whole_file_step, delta_step, copy_step, move_step, removal_step,
// times_step, folder_step, with the commit and undo that every file written beside its
// destination shares in replace_step); the
// transaction (update.h) holds the steps and their order, and the recovery
// of a cut-off update (recovery.h) runs the same units from the journal.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "package/record_reader.h"
#include "platform/held_folder.h"
#include "platform/platform.h"

namespace applier {

// The values are the journal's: a new kind takes a new number.
enum class StepKind : std::uint8_t {
  kWholeFile = 1,  // a partial file inflated from the package replaces the destination
  kDelta = 2,      // a partial file rebuilt from the old file replaces the destination
  kRemoval = 3,    // the destination is removed
  kTimes = 4,      // the destination holds the record's file already: only its times are set
  kCopy = 5,       // a partial file copied from the old file at another path replaces the destination
  kBasedDelta = 6,  // a partial file rebuilt from the old file at another path replaces the destination
  kFolder = 7,     // an empty folder of the new release, made while staging
  // A copy whose base the update moves (base_moves.h): the base is renamed
  // to the partial name at the end of staging, and then replaces the
  // destination as a partial file does. Never in a journal's step entry:
  // the journal lists the step as a copy, then names its move.
  kMove = 8,
};

// Whether a step of `kind` writes a partial file that the commit moves
// over its destination.
bool UsesPartial(StepKind kind);

enum class StepState : std::uint8_t {
  kStaging,   // its partial file is listed and being written
  kStaged,    // ready for the commit
  kBackedUp,  // the old file has its second name
  kDone,      // moved into place, removed, or given its times
};

// An update keeps one for every file it touches, so the fields are ordered
// to leave no gaps between them (136 bytes on 64-bit systems).
struct Step {
  StepKind kind = StepKind::kWholeFile;
  StepState state = StepState::kStaging;
  // A file stood at the destination when the step was staged; the commit
  // clears it when the file is gone, moved away as the base of a move.
  bool replaces = false;
  bool timesChanged = false;   // kTimes: the commit set them
  bool checked = false;        // `content` names the file (see there)
  bool baseTimesKnown = false;  // kMove: `oldTimes` are the base's
  std::uint16_t pathUnits = 0;
  std::uint32_t index = 0;     // its place in the update, part of its side names
  // Its package path in the step list's store, and right after it, for
  // kCopy and kBasedDelta, the base's package path (sourceUnits long). Every
  // path came from a package, which is smaller than 4 GiB: so is the store.
  std::uint32_t pathStart = 0;
  std::uint16_t sourceUnits = 0;
  platform::FileTimes times;     // the record's
  // kTimes: the destination's before the commit; kMove: the base's before
  // its move, named in the journal with the move; for the undo.
  platform::FileTimes oldTimes;
  // The partial file, under each name it takes, and a removal's file as it
  // was checked: known to the run that staged them. A step read back from
  // a journal knows neither, and goes by its side names, which carry the
  // run's tag and are no other file's.
  std::optional<platform::FileIdentity> partial;
  // A removal's file, and a copy's base, as checked while staging; their
  // content, which must be `content`, is read at the end of staging.
  std::optional<platform::FileIdentity> old;
  // The file the destination holds once the step is done (a removal: the
  // file it removes), when the record names it (`checked`): every kind but
  // a whole file and a folder. The journal names it, so that a recovery
  // proves a file by it before it removes, moves back or re-times it.
  package::FileCheck content;
};

// Where a step acts: the destination's folder, held for the whole update
// (platform/held_tree.h), and the names in it. Every call the units make
// goes through that folder, so that no link put on the way, or in place of
// the folder, can lead one of them out of the game (StepList::PathsOf).
struct StepPaths {
  const platform::HeldFolder* folder = nullptr;  // never null: NoFolder() when it cannot be reached
  std::wstring destination;  // the destination's name in the folder
  std::wstring partial;
  std::wstring backup;
};

// A folder that holds nothing, for a destination whose folder is missing or
// cannot be reached without a link: every call through it fails, and every
// name in it is missing.
const platform::HeldFolder& NoFolder();

// Writes what the stream still buffers and closes it, which releases it
// either way; false when either fails (a full disk).
bool CloseWritten(std::FILE* stream);

// Removes the file `name` in `folder` if it is still the file `identity`
// names, or, with no identity, if it exists.
void RemoveIfStill(const platform::HeldFolder& folder, const std::wstring& name,
                   const std::optional<platform::FileIdentity>& identity);

// True when the files `a` in `aFolder` and `b` in `bFolder` hold the same
// bytes. The sizes are compared first, so a file of another size costs no
// read; one of the same size is read up to its first difference.
bool SameBytes(const platform::HeldFolder& aFolder, const std::wstring& a, const platform::HeldFolder& bFolder,
               const std::wstring& b);

// True when the file `name` in `folder` is the one `check` names (its size,
// then its CRC-32, read whole).
bool HoldsFile(const platform::HeldFolder& folder, const std::wstring& name, const package::FileCheck& check);

// True when the file `name` in `folder` has names besides this one (a hard
// link, perhaps to a file outside the game): such a file is replaced, never
// given times in place, so that its other names keep their file as it is.
bool HasOtherNames(const platform::HeldFolder& folder, const std::wstring& name);

// The identity of the name `name` in `folder` itself; nothing when it is
// missing.
std::optional<platform::FileIdentity> IdentityIn(const platform::HeldFolder& folder, const std::wstring& name);

// Moves the old file's second name back to the destination (over what
// stands there with `replace`) and gives it back its times: Windows may
// hand a name's creation time on to a file moved onto it.
void MoveBackupBack(const StepPaths& paths, bool replace);

// The step's commit: does what it stands for, recording how far it got;
// false when that fails, and the update is then undone.
bool CommitStep(Step& step, const StepPaths& paths);

// Reverses what the step did, newest part first, but for a move's
// base, which goes back to its own path only once every step's commit is
// undone (move_step::PutBack). A destination is restored
// or removed only while it is still the file that the step put there;
// whatever else stands there now is left alone, and so is the old file's
// second name. A part that fails goes on to the next.
void UndoStep(const Step& step, const StepPaths& paths);

// Completes, after a cut, the commit of a step whose update was sealed:
// whatever of it the disk shows undone is done, and its side files go.
// False when a move or a removal fails.
bool FinishStep(const Step& step, const StepPaths& paths);

}  // namespace applier
