// The ordered steps of an update and what is done to all of them at once.
#include "applier/step_list.h"

#include <set>

#include "applier/side_files.h"

namespace applier {
namespace {

bool UsesBackup(const Step& step) {
  return step.kind == StepKind::kRemoval || (UsesPartial(step.kind) && step.replaces);
}

}  // namespace

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

StepList::StepList(std::wstring installDir, std::uint32_t run) : installDir_(std::move(installDir)), run_(run) {}

Step& StepList::Add(Step step, const std::wstring& packagePath, const std::wstring& sourcePath) {
  step.index = static_cast<std::uint32_t>(steps_.size());
  step.pathStart = paths_.size();
  step.pathUnits = static_cast<std::uint16_t>(packagePath.size());
  for (const wchar_t unit : packagePath) paths_.push_back(static_cast<char16_t>(unit));
  step.sourceStart = paths_.size();
  step.sourceUnits = static_cast<std::uint16_t>(sourcePath.size());
  for (const wchar_t unit : sourcePath) paths_.push_back(static_cast<char16_t>(unit));
  steps_.push_back(step);
  return steps_.back();
}

std::wstring StepList::PackagePathOf(const Step& step) const {
  const auto start = paths_.begin() + static_cast<std::ptrdiff_t>(step.pathStart);
  return std::wstring(start, start + step.pathUnits);
}

std::wstring StepList::SourcePathOf(const Step& step) const {
  const auto start = paths_.begin() + static_cast<std::ptrdiff_t>(step.sourceStart);
  return std::wstring(start, start + step.sourceUnits);
}

StepPaths StepList::PathsOf(const Step& step) const {
  StepPaths paths;
  paths.destination = installDir_;
  platform::JoinPath(paths.destination, PackagePathOf(step));
  const SideTag tag{run_, step.index};
  paths.partial = SideFileName(paths.destination, SideFile::kPartial, tag);
  paths.backup = SideFileName(paths.destination, SideFile::kBackup, tag);
  return paths;
}

JournalStep StepList::EntryOf(const Step& step) const {
  JournalStep entry;
  entry.kind = step.kind;
  entry.replaces = step.replaces;
  entry.index = step.index;
  entry.times = step.times;
  entry.destination = PackagePathOf(step);
  entry.source = SourcePathOf(step);
  const SideTag tag{run_, step.index};
  if (UsesPartial(step.kind)) entry.partial = SideFileName(entry.destination, SideFile::kPartial, tag);
  if (UsesBackup(step)) entry.backup = SideFileName(entry.destination, SideFile::kBackup, tag);
  return entry;
}

void StepList::UndoAll() const {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) UndoStep(*step, PathsOf(*step));
}

bool StepList::FlushFolders() const {
  platform::DiskFlush flush;
  std::wstring root = installDir_;
  platform::JoinPath(root, std::wstring());
  std::wstring previous;
  for (const Step& step : steps_) {
    std::wstring folder = FolderOf(PathsOf(step).destination);
    if (folder == previous) continue;  // records of one folder mostly come together
    previous = folder;
    // A folder that a removal emptied and a recovery removed: its name was
    // in the folder above.
    while (folder.size() > root.size() && !platform::IsDirectory(folder)) folder = FolderOf(folder);
    flush.AddFolder(folder);
  }
  return flush.Finish();
}

void StepList::DropBackups() const {
  for (const Step& step : steps_) {
    if (UsesBackup(step)) platform::RemoveFile(PathsOf(step).backup);
  }
}

void StepList::RemoveEmptiedFolders() const {
  std::wstring root = installDir_;
  platform::JoinPath(root, std::wstring());
  // The new release's empty folders stay, and so, holding them, do the
  // folders above them.
  std::set<std::wstring> kept;
  for (const Step& step : steps_) {
    if (step.kind == StepKind::kFolder) kept.insert(PathsOf(step).destination);
  }
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (step->kind != StepKind::kRemoval) continue;
    // Up from the removed file's folder while each one is empty; a folder
    // that holds anything stays.
    for (std::wstring folder = FolderOf(PathsOf(*step).destination);
         folder.size() > root.size() && kept.count(folder) == 0; folder = FolderOf(folder)) {
      if (!platform::RemoveEmptyDirectory(folder)) break;
    }
  }
}

}  // namespace applier
