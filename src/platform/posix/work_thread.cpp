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
  handle_->thread = std::thread([this, work, context] {
    work(context);
    const std::lock_guard<std::mutex> hold(handle_->mutex);
    handle_->done = true;
    handle_->ended.notify_all();
  });
}

WorkThread::~WorkThread() {
  handle_->thread.join();
  delete handle_;
}

bool WorkThread::Ended() const { return WaitForEnd(0); }

bool WorkThread::WaitForEnd(unsigned milliseconds) const {
  std::unique_lock<std::mutex> hold(handle_->mutex);
  return handle_->ended.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return handle_->done; });
}

struct Mutex::Handle {
  std::mutex mutex;
};

Mutex::Mutex() : handle_(new Handle) {}
Mutex::~Mutex() { delete handle_; }
void Mutex::Lock() { handle_->mutex.lock(); }
void Mutex::Unlock() { handle_->mutex.unlock(); }

}  // namespace platform
