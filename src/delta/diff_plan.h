// The plan of a patch that turns one release's folder into the next one's:
// for each file it carries the bases it may be built from, and which files
// and folders it removes and makes.
#pragma once

#include <string>
#include <vector>

#include "delta/release_content.h"
#include "delta/tree_listing.h"
#include "package/record_reader.h"

namespace delta {

enum class StepKind {
  kNewFile,        // a path only the new release has: whole, or a delta against one of `bases`
  kChangedFile,    // a path of both, with other content: whole, or a delta against `bases`
  kCopiedFile,     // the same bytes as the old file `bases[0]` at another path: a copy record
  kNewFolder,      // a folder of the new release that holds nothing
  kRemovedFile,    // a file only the old release has
  kRemovedFolder,  // a folder of the old release that the removals leave empty
};

struct DiffStep {
  StepKind kind;
  std::wstring path;  // the package path: the new release's name, or the old one's for a removal
  // Old release's paths, as its listing has them: for a new or a changed
  // file the bases to try for a delta, best first (none for a whole file;
  // a changed file's own old version, which may differ in letter case);
  // for a copy the one file copied.
  std::vector<std::wstring> bases;
  package::FileCheck baseCheck;  // kCopiedFile: the size and CRC-32 of the file copied
};

// Why one package cannot turn the old release into the new one.
struct DiffConflict {
  enum Kind {
    kNone,
    kFileAndFolder,  // `first` is a file in one release and `second` a folder in the other (old's path first)
    kOneName,        // `first` and `second` of the new release are one name to Windows
  } kind = kNone;
  std::wstring first;
  std::wstring second;
};

struct DiffPlan {
  std::vector<DiffStep> steps;
  DiffConflict conflict;  // when set, `steps` is empty
};

// Compares the listings of the old and the new release. Paths are matched
// as Windows matches names, ignoring letter case: a file renamed only in
// case is one file, changed (under its new name) or left out like any
// other. Two names of the new release that Windows takes for one, or a
// path that is a file in one release and a folder in the other, are a
// conflict. Where the old release has two such names, the later in walk
// order is the file (see OldRelease); the other is never a base nor removed.
// Each file of the new release whose own old version holds other bytes, or
// which has none, gets one step, the first of:
// - a copy of an identical old file anywhere (IdenticalFileSearch);
// - a new or changed file with the bases of the first search that finds
//   any: its own old version, old files of its name in other folders, the
//   old files that share the most samples with it; of several, those that
//   share at least half as many samples with it as the closest one.
// The steps come in this order, each group in a fixed order:
// - files at paths the old release does not have, in the new release's
//   walk order; then files at paths it has, in the same order;
// - the new release's folders that hold nothing, in its walk order;
// - removed files, in the old release's walk order;
// - removed folders: every folder of the old release that holds nothing
//   once the removals are done, though it held a removed file, and that the
//   new release does not have; each after everything inside it.
// `content` is asked only about the releases' files; the plan depends on
// what it answers alone, so it is the same however the records are made.
DiffPlan PlanDiff(const std::vector<TreeEntry>& oldTree, const std::vector<TreeEntry>& newTree,
                  ReleaseContent& content);

}  // namespace delta
