// Choosing among a file's alternatives by what the player's folder holds.
#include "applier/alternative_choice.h"

#include <map>
#include <string>

#include "applier/step_list.h"
#include "package/file_check.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace applier {
namespace {

// The file a way is built from, as the folder must hold it; null for a
// whole file, which needs none.
const std::wstring* BaseOf(const Alternative& way) {
  switch (way.kind) {
    case package::RecordKind::kDelta:
    case package::RecordKind::kRemoval:
      return &way.head.path;
    case package::RecordKind::kCopy:
    case package::RecordKind::kBasedDelta:
      return &way.head.basePath;
    default:
      return nullptr;
  }
}

// True for a copy of the file onto itself (a copy writes its base): the
// way of a release that has the file as it is already.
bool IsOwnResult(const Alternative& way) {
  return way.kind == package::RecordKind::kCopy && SpelledPath(way.head.basePath) == SpelledPath(way.head.path);
}

// What the folder holds at the paths the ways name, each looked at once
// and read at most once.
class FolderFiles {
 public:
  explicit FolderFiles(platform::HeldTree& tree) : tree_(tree) {}

  std::optional<std::uint64_t> SizeOf(const std::wstring& path) {
    Facts& facts = At(path);
    if (!facts.looked) {
      facts.looked = true;
      const platform::UniqueFile file = Open(path);
      if (file) facts.size = platform::SizeOfStream(file.get());
    }
    return facts.size;
  }

  std::optional<package::FileCheck> CheckOf(const std::wstring& path) {
    Facts& facts = At(path);
    if (!facts.read) {
      facts.read = true;
      const platform::UniqueFile file = Open(path);
      if (file) facts.check = package::CheckOfStream(file.get());
    }
    return facts.check;
  }

 private:
  struct Facts {
    bool looked = false;
    bool read = false;
    std::optional<std::uint64_t> size;
    std::optional<package::FileCheck> check;
  };

  Facts& At(const std::wstring& path) { return files_[SpelledPath(path)]; }

  // A plain file alone, never through a link, in its held folder.
  platform::UniqueFile Open(const std::wstring& path) {
    std::wstring name;
    const platform::HeldFolder* folder = tree_.FolderOf(path, name, nullptr);
    return platform::UniqueFile(folder != nullptr ? folder->OpenForReading(name) : nullptr);
  }

  platform::HeldTree& tree_;
  std::map<std::wstring, Facts> files_;
};

}  // namespace

std::optional<std::size_t> ChooseAlternative(platform::HeldTree& tree, const std::vector<Alternative>& ways) {
  FolderFiles files(tree);
  const package::RecordHead& first = ways.front().head;
  const bool removal = ways.front().kind == package::RecordKind::kRemoval;
  std::optional<std::size_t> whole;
  std::optional<std::size_t> firstBased;
  std::vector<std::size_t> sized;  // the ways whose base has the size they name
  for (std::size_t i = 0; i < ways.size(); ++i) {
    const std::wstring* base = BaseOf(ways[i]);
    if (base == nullptr) {
      if (!whole) whole = i;
      continue;
    }
    if (!firstBased) firstBased = i;
    if (files.SizeOf(*base) == ways[i].head.oldFile.size) sized.push_back(i);
  }
  const bool maybeResult = !removal && files.SizeOf(first.path) == first.newFile.size;
  // One way fits by size and nothing else could (the result in place is
  // no other way when that way is the file's copy onto itself, a release
  // that has it already): its step reads its base anyway, and checks it as
  // it does.
  if (sized.size() == 1 && !whole && (!maybeResult || IsOwnResult(ways[sized.front()]))) return sized.front();
  for (const std::size_t i : sized) {
    if (files.CheckOf(*BaseOf(ways[i])) == ways[i].head.oldFile) return i;
  }
  if (maybeResult && files.CheckOf(first.path) == first.newFile) return firstBased.value_or(0);
  if (whole) return whole;
  if (removal) return 0;
  return std::nullopt;
}

}  // namespace applier
