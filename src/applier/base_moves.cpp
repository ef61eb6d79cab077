// Choosing the copies whose base is moved.
#include "applier/base_moves.h"

#include <map>
#include <set>
#include <string>

namespace applier {
namespace {

// A package path in one spelling: "\" for "/", no leading ".\", ASCII
// letters in lower case.
std::wstring PathKey(const std::wstring& path) {
  std::wstring key;
  key.reserve(path.size());
  for (const wchar_t unit : path) {
    key.push_back(unit == L'/' ? L'\\' : unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit);
  }
  return key.compare(0, 2, L".\\") == 0 ? key.substr(2) : key;
}

// True when the step puts another file at its destination or removes it,
// so that the file there now is not kept at its path.
bool DisplacesDestination(const Step& step) {
  return step.replaces && (UsesPartial(step.kind) || step.kind == StepKind::kRemoval);
}

}  // namespace

std::vector<bool> ChooseMoves(StepList& steps, const std::vector<UnreadFile>& copies) {
  std::vector<bool> moves(copies.size(), false);
  if (copies.empty()) return moves;
  std::multiset<std::wstring> bases;
  for (const UnreadFile& copy : copies) bases.insert(PathKey(steps.SourcePathOf(steps.steps()[copy.step])));
  // The displaced destinations that are some copy's base, by path.
  std::multimap<std::wstring, std::uint32_t> displaced;
  for (const Step& step : steps.steps()) {
    if (!DisplacesDestination(step)) continue;
    std::wstring key = PathKey(steps.PackagePathOf(step));
    if (bases.count(key) != 0) displaced.emplace(std::move(key), step.index);
  }
  std::set<std::wstring> moved;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::wstring key = PathKey(steps.SourcePathOf(steps.steps()[copies[i].step]));
    if (moved.count(key) != 0) continue;
    const auto [first, end] = displaced.equal_range(key);
    for (auto other = first; other != end && !moves[i]; ++other) {
      if (other->second == copies[i].step) continue;
      // A removal knows its file's identity already.
      const Step& step = steps.steps()[other->second];
      if (step.old) {
        moves[i] = *step.old == copies[i].identity;
        continue;
      }
      const StepPaths paths = steps.PathsOf(step);
      moves[i] = IdentityIn(*paths.folder, paths.destination) == copies[i].identity;
    }
    if (moves[i]) moved.insert(key);
  }
  return moves;
}

}  // namespace applier
