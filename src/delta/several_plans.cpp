// Merging the plans of several old releases.
#include "delta/several_plans.h"

#include <map>
#include <set>
#include <string>
#include <utility>

#include "delta/folded_names.h"

namespace delta {
namespace {

enum class Category { kFile, kFolder, kRemoval, kRemovedFolder };

Category CategoryOf(StepKind kind) {
  switch (kind) {
    case StepKind::kNewFile:
    case StepKind::kChangedFile:
    case StepKind::kCopiedFile:
      return Category::kFile;
    case StepKind::kNewFolder:
      return Category::kFolder;
    case StepKind::kRemovedFile:
      return Category::kRemoval;
    case StepKind::kRemovedFolder:
      break;
  }
  return Category::kRemovedFolder;
}

void AppendCheck(std::wstring& key, const std::optional<package::FileCheck>& check) {
  key += check ? std::to_wstring(check->size) + L':' + std::to_wstring(check->crc) : std::wstring(L"?");
  key += L'\n';
}

// What makes the record of `step` what it is besides the new file: the
// kind and each base's path and content, or for a removal the content
// removed. Two steps of one path with one key give the same record.
std::wstring ContentKey(const DiffStep& step, ReleaseContent& content) {
  std::wstring key(1, step.kind == StepKind::kCopiedFile ? L'c' : L'd');
  if (step.kind == StepKind::kRemovedFile) {
    AppendCheck(key, content.CheckOf(Release::kOld, step.path));
    return key;
  }
  if (step.kind == StepKind::kCopiedFile) {
    key += FoldCase(step.bases.front()) + L'\n';
    AppendCheck(key, step.baseCheck);
    return key;
  }
  for (const std::wstring& base : step.bases) {
    key += FoldCase(base) + L'\n';
    AppendCheck(key, content.CheckOf(Release::kOld, base));
  }
  return key;
}

struct Run {
  Category category;
  std::vector<MergedStep> steps;
  std::set<std::wstring> keys;
  std::set<std::size_t> releases;  // those whose plan has a step for the path, kept or not
};

}  // namespace

std::vector<MergedStep> MergePlans(const std::vector<DiffPlan>& plans, const std::vector<ReleaseContent*>& contents) {
  std::vector<Run> runs;
  // A run by its category and path as it is spelled: a removal's path is
  // its old release's name, which a record names as it is.
  std::map<std::pair<Category, std::wstring>, std::size_t> runOf;
  for (std::size_t release = 0; release < plans.size(); ++release) {
    for (const DiffStep& step : plans[release].steps) {
      const Category category = CategoryOf(step.kind);
      const bool byContent = category == Category::kFile || category == Category::kRemoval;
      const auto [found, added] = runOf.emplace(std::make_pair(category, step.path), runs.size());
      if (added) runs.push_back(Run{category, {}, {}, {}});
      Run& run = runs[found->second];
      run.releases.insert(release);
      if (!byContent && !added) continue;
      // A single plan's steps are never compared: each has a path of its own.
      if (plans.size() > 1 && byContent && !run.keys.insert(ContentKey(step, *contents[release])).second) continue;
      run.steps.push_back(MergedStep{step, release, 0});
    }
  }
  // A release that has a file of the new release as it is, where another
  // has a step for it, gets a copy of the file onto itself: the way its
  // folder holds already, which --check and the update then find among
  // the others. A release's plan has no step for a file of the new release
  // only where it has that file as it is.
  if (plans.size() > 1) {
    for (Run& run : runs) {
      if (run.category != Category::kFile) continue;
      const std::wstring path = run.steps.front().step.path;
      for (std::size_t release = 0; release < plans.size(); ++release) {
        const bool planned = run.releases.count(release) != 0;
        const std::optional<package::FileCheck> check = contents[release]->CheckOf(Release::kNew, path);
        const DiffStep self{StepKind::kCopiedFile, path, {path}, check.value_or(package::FileCheck{})};
        if (planned || !check || !run.keys.insert(ContentKey(self, *contents[release])).second) continue;
        run.steps.push_back(MergedStep{self, release, 0});
      }
    }
  }
  std::vector<MergedStep> merged;
  std::size_t number = 0;
  for (const Category category : {Category::kFile, Category::kFolder, Category::kRemoval, Category::kRemovedFolder}) {
    for (Run& run : runs) {
      if (run.category != category) continue;
      for (MergedStep& step : run.steps) {
        step.run = number;
        merged.push_back(std::move(step));
      }
      ++number;
    }
  }
  return merged;
}

}  // namespace delta
