/* Makes the native program's n-th rename() or renameat2() fail with EIO, as
 * a failing disk would, so that an end-to-end test can fail an update in its
 * commit: loaded with LD_PRELOAD, it counts the calls of both (the update
 * moves through held folders with renameat2) and fails the one that
 * QUORVANE_FAIL_RENAME names (1 is the first). Not part of the program. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

/* True when this call is the one to fail. */
static int FailsNow(void) {
  static long calls;
  const char* failing = getenv("QUORVANE_FAIL_RENAME");
  if (failing != NULL && ++calls == atol(failing)) {
    errno = EIO;
    return 1;
  }
  return 0;
}

int rename(const char* from, const char* to) {
  static int (*real_rename)(const char*, const char*);
  if (real_rename == NULL) real_rename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return FailsNow() ? -1 : real_rename(from, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
  static int (*real_renameat2)(int, const char*, int, const char*, unsigned int);
  if (real_renameat2 == NULL) {
    real_renameat2 = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  }
  return FailsNow() ? -1 : real_renameat2(fromFolder, from, toFolder, to, flags);
}
