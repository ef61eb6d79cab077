// One update of the install directory, as a transaction of steps (step.h),
// one a record. Stage: every file is inflated, rebuilt from an old file by
// a delta, or copied from an old file at another path, into a partial file
// beside its destination, every file to remove is checked, every empty
// folder is made, and nothing that exists is replaced, so that every old
// file read is the old release's; at the end of staging, an old file that
// a copy record names and that the update does not keep at its own path is
// moved to the copy's partial name instead (base_moves.h). Each old file is
// read once, its content checked as it is read. Commit: all
// partial files are made durable at once, then moved over their
// destinations, and the files to remove are removed. Undo: whatever the
// update did, and only that, is reversed, so that a failed update leaves
// the install directory as it was. A journal (journal.h), begun before the
// first side file and removed at the end, names every step, so that a run
// cut off at any moment is undone or finished by the next (recovery.h).
// From the first stage to the end of the commit or the undo the update
// holds the install directory's lock, so that two runs never update one
// game at once, and holds the install directory and every folder it acts
// in (platform/held_tree.h): each call is made relative to a folder opened
// once without following links, so that no link put in the game at any
// moment can lead a write, a move, a removal or a change of times out of it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "applier/alternative_choice.h"
#include "applier/base_moves.h"
#include "applier/journal.h"
#include "applier/recovery.h"
#include "applier/record_checks.h"
#include "applier/staging_context.h"
#include "applier/step_list.h"
#include "applier/update_fault.h"
#include "package/content_source.h"
#include "package/record_reader.h"
#include "platform/held_tree.h"
#include "platform/platform.h"
#include "platform/unique_file.h"
#include "progress/progress.h"

namespace applier {

class Update {
 public:
  // An update of `installDir` that reports to `progress`, which outlives it.
  Update(std::wstring installDir, progress::Progress& progress);
  // Undoes the update unless it was committed.
  ~Update();
  Update(const Update&) = delete;
  Update& operator=(const Update&) = delete;

  // Stages one file: `packagePath` joined to the install directory is the
  // destination; the content that `content` has for it (its zlib stream,
  // or its slice of a solid stream) is inflated into a new partial file
  // beside it, creating the directories it
  // lacks. A destination that holds the same file already keeps it, and
  // the commit gives it only the record's times. On success the package
  // stream stands on the next record.
  // The first stage of an update takes the lock and, when a journal shows
  // that an earlier update was cut off, undoes or finishes that first.
  // False when another update of the install directory holds its lock, the
  // cut-off update cannot be recovered, the journal cannot be begun, the
  // joined path or its side names do not fit in kMaxPath units, a folder
  // between the install directory and the destination is a link (which
  // would lead the update out of the install directory), something stands
  // at the destination that cannot be replaced (a directory, a read-only
  // file, a file held open by the running game), the partial file cannot be
  // created, the stream is damaged or cut short, or a write fails (a full
  // disk); also when the path would leave the install directory. Every
  // false here and below leaves in fault() why.
  bool Stage(package::ContentSource& content, const std::wstring& packagePath, const platform::FileTimes& times);

  // Stages a delta record whose head was read: the file at the destination
  // must be the old file the record names (its size, and no link); it is
  // rebuilt with the instructions at the package stream's position into a
  // new partial file beside it, whose size and CRC-32 must then be the ones
  // named: the rebuild's read checks the old file. Only a result that
  // differs reads the old file again, to tell which of the two is wrong. A
  // destination that is the new file already (its size and CRC-32) needs
  // only its times; the instructions are then passed over, or read by a
  // rebuild that found it so. On success the package stream stands on the next record.
  // False for the reasons Stage gives, and when the old file is missing,
  // is neither the old nor the new file, or cannot be read, or the
  // instructions are damaged, out of bounds or build another file.
  bool StageDelta(std::FILE* package, const package::RecordHead& head);

  // Stages a removal record: the file at the destination must be the one
  // the record names (its size now, its content at the end of staging); the
  // commit keeps it under a second name for the undo, then removes it, or
  // finds it gone with a move. A file that is gone already is no failure: nothing is
  // staged for it. False for the reasons Stage gives before it creates
  // anything, and when the file there differs.
  bool StageRemoval(const package::RecordHead& head);

  // Stages a copy (`kind` kCopy) or a based delta (kBasedDelta) whose head
  // was read: the destination as Stage judges it; the base, the old
  // release's file at the record's base path, must be the one the record
  // names (its size and CRC-32, and no link). A based delta's is rebuilt
  // from now with the instructions at the package stream's position into a
  // new partial file beside the destination; a copy's is copied or moved
  // there at the end of staging (StageBases). Bases are read while staging,
  // so each is the old release's file whatever the other records do to its
  // path. A destination that holds the result already (the size and CRC-32
  // the record names) is done whatever its base has become, and only its
  // times are set, as for a delta at the same path: a rerun of a completed
  // patch changes nothing. Otherwise a base that is not there or differs
  // fails, naming the base. On success the package stream stands on the
  // next record.
  bool StageFromBase(std::FILE* package, const package::RecordHead& head, package::RecordKind kind);

  // Stages a folder record: the empty folder is made now, with the folders
  // above it that are missing, and stays through the commit even where the
  // removals empty it. A folder that exists already is no failure. False
  // when the path leaves the install directory or leads through a link, or
  // a file or a link stands in its place. Each folder is made in its held
  // parent (platform/held_tree.h).
  bool StageFolder(const package::RecordHead& head);

  // Of a run of an entry and its alternatives, the one to stage, by what
  // the install directory holds (ChooseAlternative). Nothing, with the
  // fault noted and the file named, when none fits, or when Begin fails.
  std::optional<std::size_t> Choose(const std::vector<Alternative>& ways);

  // Notes a record that could not be read at all, as the first fault.
  void RefuseRecord(const std::wstring& path);

  // The first fault of a stage or of the commit that failed.
  const UpdateFault& fault() const { return fault_; }

  // The number of steps listed so far: the commit's units of work.
  std::size_t StepCount() const { return steps_.steps().size(); }

  // Ends the staging (StageBases), then makes every staged file and the
  // journal durable and seals the journal;
  // then moves each file over its destination in the order staged (a later
  // record for the same path wins), gives each its times, removes the
  // files to remove, flushes the folders moved into and drops what an undo
  // would have needed, the journal last; then removes the folders that the
  // removals left empty. Each step taken in hand names its file to the
  // update's progress and counts one unit of the commit's work. False when another update holds the install
  // directory's lock, when a file to remove was replaced since it was
  // checked, or when a flush, a move or a removal fails; the update is then
  // undone: the journal first says so, durably, once sealed, and where it
  // cannot, the update is left to the next run to finish.
  bool Commit();

  // Reverses everything done so far, newest first (see UndoStep), removes
  // the folders the update created when empty, and the journal, durably.
  // A moved base that cannot go back leaves the journal to the next run's
  // recovery. Does nothing once the update was committed or undone.
  void Undo();

  // Takes the install directory's lock, holds the install directory,
  // recovers a cut-off update and begins the journal, once; false with the
  // fault noted when one fails. The first stage calls it; a driver calls it
  // first, so that the recovery runs before the staging (and its cancel)
  // begins.
  bool Begin();
  // What the recovery of a cut-off update found, once Begin ran.
  RecoveryResult recovery() const { return recovered_; }

 private:
  // The end of staging, once every record is staged: each copy waiting for
  // it copies its base, or moves it (base_moves.h), copies first; each
  // moved base and each removed file not read by a copy is read once for
  // its check; then each move is named in the journal, made durable, and
  // its base renamed to its partial name. False at the first failure, with
  // the fault noted: a base or a removed file that differs is found before
  // any base is renamed.
  bool StageBases();
  // Checks the content of the file of `step`, at `path`, against its
  // record's size and CRC-32: by what `read` holds of it (ContentKey), or
  // by reading it and adding it there.
  bool CheckUnread(const Step& step, const std::wstring& path, std::set<std::wstring>& read);
  // Commits every step in turn; false at the first failure, with what was
  // done so far recorded for the undo.
  bool CommitSteps();
  // Ends the update: drops the journal, durably, and releases the folders
  // and the lock.
  void End();
  // Ends the update leaving the journal as it stands, for the next run.
  void Abandon();

  platform::HeldTree tree_;
  StepList steps_;
  JournalWriter journal_;
  std::vector<std::wstring> createdFolders_;  // relative to the install directory, in the order created
  LinkProbe links_;
  UpdateFault fault_;
  // The above, as each kind's unit stages its records with them.
  StagingContext context_;
  platform::FileLock lock_;
  progress::Progress& progress_;
  RecoveryResult recovered_ = RecoveryResult::kNothingFound;
  bool finished_ = false;  // committed or undone
};

}  // namespace applier
