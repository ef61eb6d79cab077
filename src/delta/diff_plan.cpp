// Matching two releases' listings, choosing each file's step through the
// base searches, and the folders that the patch makes and removes.
#include "delta/diff_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "delta/block_samples.h"
#include "delta/folded_names.h"
#include "delta/identical_file_search.h"
#include "delta/old_release.h"
#include "delta/own_version_search.h"
#include "delta/same_name_search.h"
#include "delta/shared_content_search.h"

namespace delta {
namespace {

// The first pair of the new release's entries that Windows takes for one
// name, unless both are folders (which Windows merges into one), then the
// first entry that is a file in one release and a folder in the other.
DiffConflict FindConflict(const std::vector<TreeEntry>& oldTree, const std::vector<TreeEntry>& newTree) {
  std::unordered_map<std::wstring, const TreeEntry*> newByKey;
  for (const TreeEntry& entry : newTree) {
    const auto [earlier, first] = newByKey.emplace(FoldCase(entry.path), &entry);
    if (!first && !(entry.isDirectory && earlier->second->isDirectory)) {
      return DiffConflict{DiffConflict::kOneName, earlier->second->path, entry.path};
    }
  }
  for (const TreeEntry& entry : oldTree) {
    const auto found = newByKey.find(FoldCase(entry.path));
    if (found != newByKey.end() && found->second->isDirectory != entry.isDirectory) {
      return DiffConflict{DiffConflict::kFileAndFolder, entry.path, found->second->path};
    }
  }
  return DiffConflict{};
}

// What a folder of the old release holds once the removals are done.
struct FolderFate {
  bool keepsSomething = false;  // a file or folder that stays
  bool lostSomething = false;   // a removed file, or a removed folder
};

std::unordered_set<std::wstring> FoldedFolders(const std::vector<TreeEntry>& tree) {
  std::unordered_set<std::wstring> folders;
  for (const TreeEntry& entry : tree) {
    if (entry.isDirectory) folders.insert(FoldCase(entry.path));
  }
  return folders;
}

// The folders of the old release that the removals leave empty, each after
// its contents: the old listing gone through backwards meets every entry
// before its folder. A folder that the new release has stays, empty or not.
std::vector<DiffStep> FoldersLeftEmpty(const std::vector<TreeEntry>& oldTree, const OldRelease& old,
                                       const std::vector<TreeEntry>& newTree) {
  const std::unordered_set<std::wstring> newFolders = FoldedFolders(newTree);
  std::vector<DiffStep> removed;
  std::unordered_map<std::wstring, FolderFate> fates;
  for (auto entry = oldTree.rbegin(); entry != oldTree.rend(); ++entry) {
    bool gone = false;
    if (entry->isDirectory) {
      const FolderFate fate = fates[entry->path];
      gone = newFolders.count(FoldCase(entry->path)) == 0 && fate.lostSomething && !fate.keepsSomething;
      if (gone) removed.push_back(DiffStep{StepKind::kRemovedFolder, entry->path, {}, {}});
    } else {
      const std::optional<std::size_t> file = old.Find(entry->path);
      gone = old.files()[*file].dropped && old.files()[*file].path == entry->path;
    }
    FolderFate& parent = fates[ParentOf(entry->path)];
    (gone ? parent.lostSomething : parent.keepsSomething) = true;
  }
  return removed;
}

// The new release's folders that hold nothing, in walk order.
std::vector<DiffStep> EmptyFolders(const std::vector<TreeEntry>& newTree) {
  std::unordered_set<std::wstring> holding;
  for (const TreeEntry& entry : newTree) holding.insert(FoldCase(ParentOf(entry.path)));
  std::vector<DiffStep> folders;
  for (const TreeEntry& entry : newTree) {
    if (entry.isDirectory && holding.count(FoldCase(entry.path)) == 0) {
      folders.push_back(DiffStep{StepKind::kNewFolder, entry.path, {}, {}});
    }
  }
  return folders;
}

// Of several bases, the ones worth a delta each: those that share at least
// half as many samples with the new file as the base that shares most, in
// their order. A file too small for two samples keeps them all, as do bases
// that share none: a delta of a small file costs little.
std::vector<std::wstring> WorthTrying(std::vector<std::wstring> bases, const std::wstring& path,
                                      ReleaseContent& content) {
  const std::vector<std::uint64_t> samples = content.SamplesOf(Release::kNew, path);
  if (bases.size() < 2 || samples.size() < 2) return bases;
  std::vector<std::size_t> shared;
  shared.reserve(bases.size());
  for (const std::wstring& base : bases) {
    shared.push_back(SharedSamples(samples, content.SamplesOf(Release::kOld, base)));
  }
  const std::size_t most = *std::max_element(shared.begin(), shared.end());
  std::vector<std::wstring> worth;
  for (std::size_t i = 0; i < bases.size(); ++i) {
    if (2 * shared[i] >= most) worth.push_back(std::move(bases[i]));
  }
  return worth;
}

// The step for the new release's file at `path`, when it needs one.
class FileStepChooser {
 public:
  FileStepChooser(const OldRelease& old, ReleaseContent& content)
      : old_(old), content_(content), identical_(old, content), own_(old), sameName_(old, content),
        shared_(old, content) {}

  std::optional<DiffStep> Choose(const std::wstring& path) {
    const std::optional<std::size_t> own = old_.Find(path);
    if (own && content_.SameContent(old_.files()[*own].path, path)) return std::nullopt;
    const std::vector<std::size_t> identical = identical_.Find(path);
    if (!identical.empty()) {
      const std::wstring& source = old_.files()[identical.front()].path;
      return DiffStep{StepKind::kCopiedFile, path, {source}, content_.CheckOf(Release::kOld, source).value()};
    }
    DiffStep step{own ? StepKind::kChangedFile : StepKind::kNewFile, path, {}, {}};
    for (BaseSearch* search : deltaSearches_) {
      const std::vector<std::size_t> bases = search->Find(path);
      for (const std::size_t base : bases) step.bases.push_back(old_.files()[base].path);
      if (!bases.empty()) break;
    }
    step.bases = WorthTrying(std::move(step.bases), path, content_);
    return step;
  }

 private:
  const OldRelease& old_;
  ReleaseContent& content_;
  IdenticalFileSearch identical_;
  OwnVersionSearch own_;
  SameNameSearch sameName_;
  SharedContentSearch shared_;
  // Asked in this order; the first that finds any base gives them all.
  BaseSearch* const deltaSearches_[3] = {&own_, &sameName_, &shared_};
};

}  // namespace

DiffPlan PlanDiff(const std::vector<TreeEntry>& oldTree, const std::vector<TreeEntry>& newTree,
                  ReleaseContent& content) {
  DiffPlan plan;
  plan.conflict = FindConflict(oldTree, newTree);
  if (plan.conflict.kind != DiffConflict::kNone) return plan;
  const OldRelease old(oldTree, newTree);
  FileStepChooser chooser(old, content);

  std::vector<DiffStep> atOldPaths;
  for (const TreeEntry& entry : newTree) {
    if (entry.isDirectory) continue;
    std::optional<DiffStep> step = chooser.Choose(entry.path);
    if (!step) continue;
    (old.Find(entry.path) ? atOldPaths : plan.steps).push_back(std::move(*step));
  }
  plan.steps.insert(plan.steps.end(), atOldPaths.begin(), atOldPaths.end());
  const std::vector<DiffStep> folders = EmptyFolders(newTree);
  plan.steps.insert(plan.steps.end(), folders.begin(), folders.end());
  for (const OldFile& file : old.files()) {
    if (file.dropped) plan.steps.push_back(DiffStep{StepKind::kRemovedFile, file.path, {}, {}});
  }
  const std::vector<DiffStep> removedFolders = FoldersLeftEmpty(oldTree, old, newTree);
  plan.steps.insert(plan.steps.end(), removedFolders.begin(), removedFolders.end());
  return plan;
}

}  // namespace delta
