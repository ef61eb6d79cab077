// The work thread and its lock on Windows: CreateThread and a slim
// reader/writer lock taken exclusively.
#include "platform/work_thread.h"

#include "platform/win32/work_thread_handle.h"

namespace platform {

namespace {

DWORD WINAPI RunWork(void* parameter) {
  const WorkThread::Handle* handle = static_cast<WorkThread::Handle*>(parameter);
  handle->work(handle->context);
  return 0;
}

}  // namespace

WorkThread::WorkThread(void (*work)(void*), void* context) : handle_(new Handle{work, context, nullptr}) {
  handle_->thread = CreateThread(nullptr, 0, RunWork, handle_, 0, nullptr);
  // Without a thread the work runs here: slower to show, never lost.
  if (handle_->thread == nullptr) work(context);
}

WorkThread::~WorkThread() {
  if (handle_->thread != nullptr) {
    WaitForSingleObject(handle_->thread, INFINITE);
    CloseHandle(handle_->thread);
  }
  delete handle_;
}

bool WorkThread::Ended() const { return WaitForEnd(0); }

bool WorkThread::WaitForEnd(unsigned milliseconds) const {
  return handle_->thread == nullptr || WaitForSingleObject(handle_->thread, milliseconds) == WAIT_OBJECT_0;
}

struct Mutex::Handle {
  SRWLOCK lock;
};

Mutex::Mutex() noexcept {
  static_assert(sizeof(Handle) <= sizeof storage_);
  new (storage_) Handle{SRWLOCK_INIT};
}
Mutex::~Mutex() { handle()->~Handle(); }
Mutex::Handle* Mutex::handle() noexcept { return std::launder(reinterpret_cast<Handle*>(storage_)); }
void Mutex::Lock() { AcquireSRWLockExclusive(&handle()->lock); }
void Mutex::Unlock() { ReleaseSRWLockExclusive(&handle()->lock); }

}  // namespace platform
