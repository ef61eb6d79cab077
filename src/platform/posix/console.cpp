// The console program's start and its terminal on POSIX.
#include "platform/console.h"

#include <unistd.h>

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include "platform/posix/process.h"

namespace platform {

void console::Begin(int argc, char** argv) {
#ifdef M_TRIM_THRESHOLD
  // Each packed file's deflate state, some 270 KiB, is freed when the file
  // is done. glibc would hand that memory back to the system every time and
  // fault it in afresh for the next file, which costs more than compressing
  // a small file; kept, it is reused and the peak stays the same.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
  posix::SetArguments(argc, argv);
}

bool console::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
