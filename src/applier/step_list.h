// The steps of one update in their order, with their package paths kept
// together in one store, so that the list grows by a few dozen bytes a
// file. The running update and the recovery of a cut-off one hold their
// steps here, and walk them with the same code, through the folders of the
// install directory held for the whole update.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "applier/journal.h"
#include "applier/step.h"
#include "platform/held_tree.h"

namespace applier {

class StepList {
 public:
  // The steps of an update of `installDir`, held as `tree`, which outlives
  // the list.
  StepList(platform::HeldTree& tree, std::wstring installDir, std::uint32_t run);

  // The run's token, in every side name: set before the first step is added.
  void SetRun(std::uint32_t run) { run_ = run; }

  // Appends `step` for the record at `packagePath` (built from the old file
  // at `sourcePath`, for a copy or a based delta) as the next step, with
  // the next index, and returns it.
  Step& Add(Step step, const std::wstring& packagePath, const std::wstring& sourcePath = std::wstring());

  std::deque<Step>& steps() { return steps_; }
  const std::deque<Step>& steps() const { return steps_; }
  const std::wstring& installDir() const { return installDir_; }
  std::uint32_t run() const { return run_; }

  std::wstring PackagePathOf(const Step& step) const;
  // The base's package path of a copy or a based delta; empty for others.
  std::wstring SourcePathOf(const Step& step) const;
  // The destination's held folder and the names in it. With `made`, the
  // folders missing on the way are made and appended to it (relative to
  // the install directory, shallowest first); without, a missing folder
  // gives NoFolder(). Valid until a folder is removed (RemoveEmptiedFolders,
  // RemoveFolder).
  StepPaths PathsOf(const Step& step, std::vector<std::wstring>* made = nullptr);
  // The step as the journal names it: its names relative to the install
  // directory, with only the side names the step uses.
  JournalStep EntryOf(const Step& step) const;

  // Undoes every step, newest first, then puts the moved bases back; false
  // when a moved base cannot go back (PutBackMovedBases).
  bool UndoAll();
  // Puts every moved base back at its own path, newest first, as
  // move_step::PutBack says; false when one cannot go back (the others
  // still do).
  bool PutBackMovedBases();
  // Makes the content of every partial file durable (FlushFolders follows).
  // False when a flush fails.
  bool FlushPartialFiles();
  // Makes the names in every folder that a step acted in durable. False
  // when a flush fails.
  bool FlushFolders();
  // Removes the old files' second names, once the update is committed.
  void DropBackups();
  // Removes the folders that the removals left empty, deepest first, up to
  // the install directory, which stays, and but for the folders that
  // folder steps keep.
  void RemoveEmptiedFolders();
  // Removes the folder `folder` (relative to the install directory) if it
  // is empty: one the update made, on its undo.
  void RemoveFolder(const std::wstring& folder) { tree_.RemoveEmptyFolder(folder); }

 private:
  platform::HeldTree& tree_;
  std::wstring installDir_;
  std::uint32_t run_;
  std::deque<char16_t> paths_;
  std::deque<Step> steps_;
};

// The folder that holds `path`: "." when `path` has no separator.
std::wstring FolderOf(const std::wstring& path);

// A package path in one spelling, so that two records' paths compare:
// "\" for "/", without a leading ".\".
std::wstring SpelledPath(const std::wstring& path);

}  // namespace applier
