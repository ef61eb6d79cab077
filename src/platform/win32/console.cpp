// The console program's start and its console on Windows.
#include "platform/console.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace platform {
namespace {

// Whether the console behind `handle` draws control sequences, after asking
// it to; false for a file, a pipe or a console too old for them.
bool DrawsControlSequences(HANDLE handle) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void console::Begin(int, char**) {
  // Run from download folders, the tool must not load a planted DLL in
  // place of a system one: load only from System32.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The program writes UTF-8, and "\n" alone ends a line, as on POSIX: the
  // same bytes in a file or a pipe on both systems, and a console shows
  // them as text.
  SetConsoleOutputCP(CP_UTF8);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DrawsControlSequences(GetStdHandle(STD_ERROR_HANDLE));
}

bool console::StandardErrorIsTerminal() { return DrawsControlSequences(GetStdHandle(STD_ERROR_HANDLE)); }

}  // namespace platform
