// A second thread for long work, so that the thread that shows its progress
// keeps answering the player, and the lock that the two share. The Windows
// program's compilers have no std::thread or std::mutex (they are the
// win32-thread ones), so each backend brings its own.
#pragma once

#include <new>

namespace platform {

// Runs `work(context)` on a thread of its own from construction; the
// destructor waits for it to end.
class WorkThread {
 public:
  WorkThread(void (*work)(void* context), void* context);
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // True once `work` has returned.
  bool Ended() const;
  // Waits up to `milliseconds` for `work` to return; true once it has.
  bool WaitForEnd(unsigned milliseconds) const;
  // What a backend keeps for the thread; for the backend's use alone.
  struct Handle;

 private:
  friend class ProgressDisplay;  // waits on the thread and the window at once
  Handle* handle_;
};

// A lock that one thread at a time holds; not recursive. It allocates
// nothing, so that a process-wide one can be made before main() without a
// way to fail.
class Mutex {
 public:
  Mutex() noexcept;
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();
  struct Handle;

 private:
  Handle* handle() noexcept;
  // The backend's lock, made in place.
  alignas(8) unsigned char storage_[64];
};

// Holds a Mutex for its own lifetime.
class MutexHolder {
 public:
  explicit MutexHolder(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexHolder() { mutex_.Unlock(); }
  MutexHolder(const MutexHolder&) = delete;
  MutexHolder& operator=(const MutexHolder&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace platform
