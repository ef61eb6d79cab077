// What the staging of every record kind works with, handed to each kind's
// unit by the update (update.h): the held tree, the step list, the journal,
// the link probe, the folders made and the update's first fault; and what
// every kind does with them: check a destination, list a step in the
// journal, make the folders on its way (named in the journal first) and
// create its partial file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "applier/journal.h"
#include "applier/record_checks.h"
#include "applier/step_list.h"
#include "applier/update_fault.h"
#include "package/record_reader.h"
#include "platform/held_tree.h"
#include "platform/unique_file.h"

namespace applier {

struct StagingContext {
  platform::HeldTree& tree;
  StepList& steps;
  JournalWriter& journal;
  LinkProbe& links;
  std::vector<std::wstring>& createdFolders;  // relative to the install directory, in the order created
  UpdateFault& fault;                          // the update's first fault
  // The buffer every partial file is written through: the C library's own
  // is a few KiB, a write call each, where most files staged are larger.
  // One partial file is open at a time (each is closed before the next
  // record is staged), so one buffer serves them all.
  std::vector<char> partialBuffer = std::vector<char>(std::size_t{64} * 1024);

  // Notes `found` unless an earlier fault was noted; returns false.
  bool Fail(const UpdateFault& found);
  bool Fail(FaultKind kind, const std::wstring& path);
  // The record's checks against the install directory (record_checks.h);
  // on failure the fault is noted and `check.ok` is false.
  DestinationCheck Check(const package::RecordHead& head, package::RecordKind kind);
  // Lists `step` for the record at `packagePath` (built from the old file at
  // `sourcePath`) and names it in the journal; false when the journal cannot
  // be written.
  bool List(const Step& step, const std::wstring& packagePath, const std::wstring& sourcePath = std::wstring());
  // Lists `step`, then creates its partial file and returns it, open for
  // writing; null when either fails, and the step is no longer listed.
  platform::UniqueFile StartPartial(const Step& step, const std::wstring& packagePath,
                                    const std::wstring& sourcePath = std::wstring());
  // Creates the partial file of the listed step `listed`, with the folders
  // it lacks, and returns it, open for writing; null when that fails.
  platform::UniqueFile CreatePartial(Step& listed);
  // The step's paths, with the folders it lacks named in the journal, then
  // made.
  StepPaths MakeFoldersOf(const Step& step);
  // Names in the journal the folders missing on the way to `file`, a
  // package path, before they are made; false when the journal cannot be
  // written.
  bool NoteMissingFolders(const std::wstring& file);
  // Opens the file of `step` (a removal's, or a copy's base), at `path`,
  // again: its size and its identity must be those it was staged with.
  // Null, with the fault noted, when not.
  platform::UniqueFile Reopen(const Step& step, const std::wstring& path);
};

// The staging of a record built from a base at another path (a copy or a
// based delta) so far as the two share it.
struct FromBase {
  bool ok = false;    // false: a check failed, its fault noted
  bool done = false;  // the destination holds the result already: a times step is listed
  Step step;          // the step to list otherwise, with the record's times and check
  DestinationCheck base;  // the base, checked for what costs no read, and open
};

// Checks the destination as a whole file's; one that holds the result
// already (the size and CRC-32 the record names) is done whatever its base
// has become, as a delta at the same path is: a times step is listed, and
// a based delta's instructions passed over. Otherwise checks the base, on
// its own, through the held folder of its path: it is read while staging,
// before the commit replaces or removes anything, so that it is the old
// release's file whatever the other records do to its path.
FromBase CheckFromBase(StagingContext& context, std::FILE* package, const package::RecordHead& head,
                       package::RecordKind kind);

// Stages `step`, for the record at `path` whose destination holds its result
// already but has other names (HasOtherNames): the destination's bytes,
// checked against `step.content`, are copied into a new partial file that
// replaces it as a delta's does (the step's kind becomes kDelta), so that
// its other names keep their file and its times. False, with the fault
// noted, when that fails.
bool StageCopyOfDestination(StagingContext& context, Step step, const std::wstring& path);

// Moves the package stream past a delta's instructions, unread: the
// destination holds the file they build already. False when a seek fails.
bool SkipInstructions(std::FILE* package, const package::RecordHead& head);

}  // namespace applier
