// Message boxes and debugger output in a console program: one line per box,
// errors on standard error, the confirmation answered on standard input;
// the debugger output on standard error.
#include <iostream>
#include <string>

#include "platform/console.h"
#include "platform/platform.h"

namespace platform {
namespace {

int g_exitStatus = 0;

}  // namespace

int console::ExitStatus() { return g_exitStatus; }

int ShowMessageBox(const std::wstring& text, const std::wstring& caption, unsigned style) {
  const std::string line = Utf8Text(caption) + ": " + Utf8Text(text);
  // A warning (a cancelled update) ends the run as a failure does.
  const bool isError =
      caption == L"ERROR" || (style & kMbIconMask) == kMbIconError || (style & kMbIconMask) == kMbIconWarning;
  if (isError) {
    std::cerr << line << std::endl;
    g_exitStatus = 1;
    return kIdOk;
  }
  if ((style & kMbYesNo) != kMbYesNo) {
    std::cout << line << std::endl;
    return kIdOk;
  }
  std::cout << line << " [Y/n] " << std::flush;
  std::string answer;
  // As on Windows, only an explicit No stops: an empty line or the end of
  // input goes on.
  if (std::getline(std::cin, answer) && !answer.empty() && (answer[0] == 'n' || answer[0] == 'N')) {
    return kIdNo;
  }
  return kIdYes;
}

void DebugOutput(const std::wstring& text) { std::cerr << Utf8Text(text) << std::flush; }

void DebugOutputNarrow(const char* text) { std::cerr << text << std::flush; }

}  // namespace platform
