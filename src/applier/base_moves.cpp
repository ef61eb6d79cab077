// Choosing the copies whose base is moved.
#include "applier/base_moves.h"

#include <set>

namespace applier {
namespace {

// ASCII letters in lower case.
std::wstring CaseFolded(std::wstring path) {
  for (wchar_t& unit : path) {
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
  }
  return path;
}

// True when the step puts another file at its destination or removes it,
// so that the file there now is not kept at its path.
bool DisplacesDestination(const Step& step) {
  return step.replaces && (UsesPartial(step.kind) || step.kind == StepKind::kRemoval);
}

// True when a removal removes a file whose path is `folded` in letter case
// and that is the copy's base: another name for the base, which only the
// file's identity, noted when the removal was staged, tells. Rare: the
// steps are walked.
bool RemovedUnderAnotherCase(StepList& steps, const std::wstring& folded, const Step& copy) {
  for (const Step& step : steps.steps()) {
    if (step.kind == StepKind::kRemoval && step.old == copy.old &&
        CaseFolded(SpelledPath(steps.PackagePathOf(step))) == folded) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsWaitingCopy(const Step& step) { return step.kind == StepKind::kCopy && step.state == StepState::kStaging; }

std::wstring ContentKey(const std::wstring& path, const package::FileCheck& check) {
  std::wstring key = SpelledPath(path);
  key.push_back(L'\0');
  for (std::uint64_t value : {check.size, static_cast<std::uint64_t>(check.crc)}) {
    for (int i = 0; i < 4; ++i, value >>= 16) key.push_back(static_cast<wchar_t>(value & 0xFFFF));
  }
  return key;
}

void ChooseMoves(StepList& steps) {
  // The paths the steps displace, as spelled and folded. One kind of set
  // serves every lookup of the update, which keeps the Windows program
  // small.
  std::set<std::wstring> displaced;
  std::set<std::wstring> displacedFolded;
  for (const Step& step : steps.steps()) {
    if (!DisplacesDestination(step)) continue;
    std::wstring spelled = SpelledPath(steps.PackagePathOf(step));
    displacedFolded.insert(CaseFolded(spelled));
    displaced.insert(std::move(spelled));
  }
  std::set<std::wstring> moved;
  for (Step& copy : steps.steps()) {
    if (!IsWaitingCopy(copy)) continue;
    const std::wstring base = SpelledPath(steps.SourcePathOf(copy));
    std::wstring folded = CaseFolded(base);
    if (moved.count(folded) != 0 || displacedFolded.count(folded) == 0) continue;
    // The same name is the same file; a copy onto its own base keeps it.
    const bool sameName = displaced.count(base) != 0 && SpelledPath(steps.PackagePathOf(copy)) != base;
    if (!sameName && !RemovedUnderAnotherCase(steps, folded, copy)) continue;
    copy.kind = StepKind::kMove;
    moved.insert(std::move(folded));
  }
}

}  // namespace applier
