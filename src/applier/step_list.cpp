// The ordered steps of an update and what is done to all of them at once.
#include "applier/step_list.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "applier/move_step.h"
#include "applier/side_files.h"

namespace applier {
namespace {

// A removal whose file went with a move, and a step whose destination did,
// no longer replace anything, and have no second name to drop.
bool UsesBackup(const Step& step) {
  return step.replaces && (step.kind == StepKind::kRemoval || UsesPartial(step.kind));
}

// True when `path` names something below the install directory rather than
// the install directory itself ("." or "").
bool IsBelowRoot(const std::wstring& path) { return !path.empty() && path != L"."; }

}  // namespace

std::wstring SpelledPath(const std::wstring& path) {
  std::wstring spelled = path;
  for (wchar_t& unit : spelled) {
    if (unit == L'/') unit = L'\\';
  }
  return spelled.compare(0, 2, L".\\") == 0 ? spelled.substr(2) : spelled;
}

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

StepList::StepList(platform::HeldTree& tree, std::wstring installDir, std::uint32_t run)
    : tree_(tree), installDir_(std::move(installDir)), run_(run) {}

Step& StepList::Add(Step step, const std::wstring& packagePath, const std::wstring& sourcePath) {
  step.index = static_cast<std::uint32_t>(steps_.size());
  step.pathStart = static_cast<std::uint32_t>(paths_.size());
  step.pathUnits = static_cast<std::uint16_t>(packagePath.size());
  for (const wchar_t unit : packagePath) paths_.push_back(static_cast<char16_t>(unit));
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
  const auto start = paths_.begin() + static_cast<std::ptrdiff_t>(step.pathStart) + step.pathUnits;
  return std::wstring(start, start + step.sourceUnits);
}

StepPaths StepList::PathsOf(const Step& step, std::vector<std::wstring>* made) {
  StepPaths paths;
  paths.folder = tree_.FolderOf(PackagePathOf(step), paths.destination, made);
  if (paths.folder == nullptr) paths.folder = &NoFolder();
  // Side names are built on the name in the folder alone.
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
  entry.checked = step.checked;
  entry.check = step.content;
  entry.destination = PackagePathOf(step);
  entry.source = SourcePathOf(step);
  const SideTag tag{run_, step.index};
  if (UsesPartial(step.kind)) entry.partial = SideFileName(entry.destination, SideFile::kPartial, tag);
  if (UsesBackup(step)) entry.backup = SideFileName(entry.destination, SideFile::kBackup, tag);
  return entry;
}

bool StepList::UndoAll() {
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) UndoStep(*step, PathsOf(*step));
  return PutBackMovedBases();
}

bool StepList::PutBackMovedBases() {
  bool back = true;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (step->kind != StepKind::kMove) continue;
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(SourcePathOf(*step), name, nullptr);
    back = move_step::PutBack(*step, PathsOf(*step), folder, name) && back;
  }
  return back;
}

bool StepList::FlushPartialFiles() {
  bool flushed = true;
  for (const Step& step : steps_) {
    // A moved base was on the disk before the update; its new name is
    // made durable with its folder's.
    if (!UsesPartial(step.kind) || step.kind == StepKind::kMove) continue;
    const StepPaths paths = PathsOf(step);
    flushed = paths.folder->FlushFile(paths.partial) && flushed;
  }
  return flushed;
}

bool StepList::FlushFolders() {
  const platform::HeldFolder* previous = nullptr;
  // POSIX flushes a folder's whole file system at once, a wait of its own
  // even when nothing is left to write: one flush a file system, not one a
  // folder, keeps an update of many folders as quick as one of a few.
  std::vector<std::uint64_t> flushedFileSystems;
  bool flushed = true;
  for (const Step& step : steps_) {
    // A folder that a removal emptied and a recovery removed: its name was
    // in the folder above.
    std::wstring file = PackagePathOf(step);
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(file, name, nullptr);
    while (folder == nullptr && IsBelowRoot(FolderOf(file))) {
      file = FolderOf(file);
      folder = tree_.FolderOf(file, name, nullptr);
    }
    if (folder == nullptr || folder == previous) continue;  // records of one folder mostly come together
    previous = folder;
    const std::optional<std::uint64_t> fileSystem = folder->FileSystem();
    if (fileSystem) {
      const auto end = flushedFileSystems.end();
      if (std::find(flushedFileSystems.begin(), end, *fileSystem) != end) continue;
      flushedFileSystems.push_back(*fileSystem);
    }
    flushed = folder->Flush() && flushed;
  }
  return flushed;
}

void StepList::DropBackups() {
  for (const Step& step : steps_) {
    if (!UsesBackup(step)) continue;
    const StepPaths paths = PathsOf(step);
    paths.folder->RemoveFile(paths.backup);
  }
}

void StepList::RemoveEmptiedFolders() {
  // The new release's empty folders stay, and so, holding them, do the
  // folders above them.
  std::set<std::wstring> kept;
  for (const Step& step : steps_) {
    if (step.kind == StepKind::kFolder) kept.insert(SpelledPath(PackagePathOf(step)));
  }
  // A removed file's folder is tried once: the removals are all made, so
  // one that holds anything now stays so but for the folders in it, which
  // the walk from a deeper removal tries again after removing them.
  std::set<std::wstring> tried;
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    if (step->kind != StepKind::kRemoval) continue;
    std::wstring folder = FolderOf(PackagePathOf(*step));
    if (!tried.insert(SpelledPath(folder)).second) continue;
    // Up from the removed file's folder while each one is empty; a folder
    // that holds anything stays.
    for (; IsBelowRoot(folder) && kept.count(SpelledPath(folder)) == 0; folder = FolderOf(folder)) {
      if (!tree_.RemoveEmptyFolder(folder)) break;
    }
  }
}

}  // namespace applier
