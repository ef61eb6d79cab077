// Printable package paths.
#include "publisher/path_text.h"

#include "platform/platform.h"

namespace publisher {

// Each unit below 0x20, and 0x7F, becomes '?', so a stored path holding a newline or escape still
// prints as one line.
std::string PathText(const std::wstring& path) {
  std::wstring shown = path;
  for (wchar_t& unit : shown) {
    if (unit < 0x20 || unit == 0x7F) unit = L'?';
  }
  return platform::Utf8Text(shown);
}

}  // namespace publisher
