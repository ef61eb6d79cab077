// The work thread and its lock on POSIX: the C++ library's own.
#include "platform/work_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

struct WorkThread::Handle {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread thread;
};

WorkThread::WorkThread(void (*work)(void*), void* context) : handle_(new Handle) {
  // After `work` returns, `done` is set under the mutex before notifying, so a waiter cannot miss
  // the end.
  handle_->thread = std::thread([this, work, context] {
    work(context);
    const std::lock_guard<std::mutex> hold(handle_->mutex);
    handle_->done = true;
    handle_->ended.notify_all();
  });
}

// Blocks until `work` has returned.
WorkThread::~WorkThread() {
  handle_->thread.join();
  delete handle_;
}

bool WorkThread::Ended() const { return WaitForEnd(0); }

bool WorkThread::WaitForEnd(unsigned milliseconds) const {
  std::unique_lock<std::mutex> hold(handle_->mutex);
  // The predicate guards against spurious wakeups and decides the result after a timeout too; a
  // zero wait just reads `done`.
  return handle_->ended.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return handle_->done; });
}

struct Mutex::Handle {
  std::mutex mutex;
};

// Handle lives in place in storage_; the assertion checks that it fits and needs at most 8-byte
// alignment, and handle() launders the pointer.
Mutex::Mutex() noexcept {
  static_assert(sizeof(Handle) <= sizeof storage_ && alignof(Handle) <= 8);
  new (storage_) Handle;
}
// The in-place Handle needs its destructor called explicitly.
Mutex::~Mutex() { handle()->~Handle(); }
Mutex::Handle* Mutex::handle() noexcept { return std::launder(reinterpret_cast<Handle*>(storage_)); }
void Mutex::Lock() { handle()->mutex.lock(); }
void Mutex::Unlock() { handle()->mutex.unlock(); }

}  // namespace platform
