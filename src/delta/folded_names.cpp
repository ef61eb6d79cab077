// Folding and splitting package paths.
#include "delta/folded_names.h"

#include "platform/ntfs_name_order.h"

namespace delta {

// Each UTF-16 unit is upper-cased on its own, so the folded path keeps the input's length and unit
// positions.
std::wstring FoldCase(const std::wstring& path) {
  std::wstring folded = path;
  for (wchar_t& unit : folded) unit = platform::NtfsUpcase(unit);
  return folded;
}

std::wstring ParentOf(const std::wstring& path) {
  // Only a backslash separates components: a path without one has an empty parent and is its own
  // name.
  const std::size_t separator = path.rfind(L'\\');
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring NameOf(const std::wstring& path) {
  const std::size_t separator = path.rfind(L'\\');
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

}  // namespace delta
