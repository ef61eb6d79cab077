// The progress line on POSIX: redrawn in place on standard error when that
// is a terminal, nothing otherwise. SIGINT, SIGTERM and SIGHUP are caught
// while it lives: the update cancels while it stages and finishes its
// commit before the program ends.
#include "platform/progress_display.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/posix/native_path.h"

namespace platform {
namespace {

constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> g_signalsCaught{0};

void NoteSignal(int) { g_signalsCaught.fetch_add(1); }

}  // namespace

struct ProgressDisplay::Handle {
  struct sigaction before[sizeof kCaughtSignals / sizeof kCaughtSignals[0]];
  int signalsTaken = 0;
  bool terminal = false;
  std::string shown;  // the line on the terminal, empty when none
};

ProgressDisplay::ProgressDisplay(const std::wstring&, const std::wstring&, const std::wstring&)
    : handle_(new Handle) {
  handle_->terminal = isatty(STDERR_FILENO) == 1;
  handle_->signalsTaken = g_signalsCaught.load();
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < sizeof kCaughtSignals / sizeof kCaughtSignals[0]; ++i) {
    sigaction(kCaughtSignals[i], &action, &handle_->before[i]);
  }
}

ProgressDisplay::~ProgressDisplay() {
  if (!handle_->shown.empty()) {
    const char clear[] = "\r\x1b[K";
    (void)!write(STDERR_FILENO, clear, sizeof clear - 1);
  }
  for (std::size_t i = 0; i < sizeof kCaughtSignals / sizeof kCaughtSignals[0]; ++i) {
    sigaction(kCaughtSignals[i], &handle_->before[i], nullptr);
  }
  delete handle_;
}

void ProgressDisplay::Show(const ProgressLines& lines) {
  if (!handle_->terminal || !lines.visible) return;
  std::string line = posix::ToUtf8(lines.status) + " " + std::to_string(lines.permille / 10) + "%";
  if (!lines.file.empty()) line += " " + posix::ToUtf8(lines.file);
  if (line == handle_->shown) return;
  handle_->shown = line;
  // Back to the line's start, the line, and the rest of the old one erased.
  const std::string drawn = "\r" + line + "\x1b[K";
  (void)!write(STDERR_FILENO, drawn.data(), drawn.size());
}

DisplayEvent ProgressDisplay::Wait(const WorkThread& work, unsigned milliseconds) {
  // A signal's handler only counts; the count is looked at every 20 ms.
  constexpr unsigned kStep = 20;
  for (;;) {
    const int caught = g_signalsCaught.load();
    if (caught != handle_->signalsTaken) {
      handle_->signalsTaken = caught;
      return DisplayEvent::kCancel;
    }
    const unsigned step = milliseconds < kStep ? milliseconds : kStep;
    if (work.WaitForEnd(step)) return DisplayEvent::kWorkEnded;
    if (milliseconds == step) return DisplayEvent::kTimeout;
    milliseconds -= step;
  }
}

bool BringProgressToFront() { return false; }

}  // namespace platform
