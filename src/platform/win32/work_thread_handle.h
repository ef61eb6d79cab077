// What the Windows backend keeps for a work thread, shared by the files
// that wait for it.
#pragma once

#include <windows.h>

#include "platform/work_thread.h"

namespace platform {

struct WorkThread::Handle {
  void (*work)(void*);
  void* context;
  HANDLE thread;  // null when the work ran on the caller's thread
};

}  // namespace platform
