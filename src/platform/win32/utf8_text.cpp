// UTF-16 to UTF-8 for the publisher's tool. A file of its own, so that the
// Windows program, which never calls it, takes neither it nor the narrow
// string code of the C++ runtime it would bring along.
#include <windows.h>

#include "platform/platform.h"

namespace platform {

std::string Utf8Text(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Without WC_ERR_INVALID_CHARS a lone surrogate becomes U+FFFD.
  const int units = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), units, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

}  // namespace platform
