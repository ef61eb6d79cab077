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

}  // namespace

std::wstring SideFileName(const std::wstring& destination, SideFile kind, SideTag tag) {
  return destination + SuffixOf(kind) + L"-" + Hex(tag.run) + Hex(tag.step);
}

bool IsSideFileOfRun(const std::wstring& name, std::uint32_t run) {
  // "-", the run's eight digits and the step's, after one of the suffixes.
  const std::size_t tag = 1 + 2 * kHexDigits;
  return name.size() > tag && name[name.size() - tag] == L'-' &&
         name.compare(name.size() - tag + 1, kHexDigits, Hex(run)) == 0 && package::IsSideFileName(name);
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
