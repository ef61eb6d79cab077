// Side file names: the destination's name with a suffix of the program's
// and the run's and the step's tag.
#include "applier/side_files.h"

#include "package/path_component.h"
#include "package/side_file_names.h"
#include "platform/platform.h"

namespace applier {
namespace {

constexpr std::size_t kHexDigits = 8;

const wchar_t* SuffixOf(SideFile kind) {
  return kind == SideFile::kPartial ? package::kPartialSuffix : package::kBackupSuffix;
}

std::wstring Hex(std::uint32_t value) {
  std::wstring digits(kHexDigits, L'0');
  for (std::size_t i = kHexDigits; i-- > 0; value >>= 4) digits[i] = L"0123456789abcdef"[value & 0xF];
  return digits;
}

bool EndsWith(const std::wstring& name, const std::wstring& ending) {
  return name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
}

}  // namespace

std::wstring SideFileName(const std::wstring& destination, SideFile kind, SideTag tag) {
  return destination + SuffixOf(kind) + L"-" + Hex(tag.run) + Hex(tag.step);
}

bool IsSideFileOfRun(const std::wstring& name, std::uint32_t run) {
  // The step's digits, then the run's, then the suffix.
  if (name.size() < kHexDigits) return false;
  for (std::size_t i = name.size() - kHexDigits; i < name.size(); ++i) {
    if (std::wstring(L"0123456789abcdef").find(name[i]) == std::wstring::npos) return false;
  }
  const std::wstring rest = name.substr(0, name.size() - kHexDigits);
  for (const SideFile kind : {SideFile::kPartial, SideFile::kBackup}) {
    if (EndsWith(rest, SuffixOf(kind) + (L"-" + Hex(run)))) return true;
  }
  return false;
}

bool SideFileNamesFit(const std::wstring& destination) {
  for (const SideFile kind : {SideFile::kPartial, SideFile::kBackup}) {
    const std::wstring longest = SideFileName(destination, kind, SideTag{});
    if (longest.size() >= platform::kMaxPath) return false;
    // Every name on the way, the side file's own last.
    std::size_t start = 0;
    for (;;) {
      const std::size_t separator = longest.find_first_of(L"\\/", start);
      const std::size_t end = separator == std::wstring::npos ? longest.size() : separator;
      if (end - start > package::kMaxComponentUnits) return false;
      if (separator == std::wstring::npos) break;
      start = separator + 1;
    }
  }
  return true;
}

}  // namespace applier
