// Where the player sees an update's progress while it works: on Windows a
// small window with a bar and a Cancel button, natively one line on
// standard error when that is a terminal. What it shows is decided above
// this seam; a display only draws it and reports the player's cancel.
#pragma once

#include <string>

#include "platform/work_thread.h"

namespace platform {

// What a display shows.
struct ProgressLines {
  std::wstring status;       // what the update is doing
  std::wstring file;         // the file in hand; may be empty
  unsigned permille = 0;     // the bar: work done, in thousandths
  bool cancellable = false;  // the Cancel button is enabled
  // The commit runs: Windows' shutdown is held off with the display's
  // reason, and the native program's SIGINT, SIGTERM and SIGHUP wait.
  bool holdShutdown = false;
  // Shown at all: a short update ends before it is, and looks as it did
  // before there was a display.
  bool visible = false;
};

enum class DisplayEvent {
  kTimeout,    // the time passed
  kWorkEnded,  // the work thread ended
  kCancel,     // the player pressed Cancel, closed the window, or sent
               // SIGINT, SIGTERM or SIGHUP natively
};

class ProgressDisplay {
 public:
  // Nothing is shown until Show() makes it visible. From here to the
  // destructor the player's cancel is taken (natively: the three signals
  // no longer end the program). `cancelWord` labels the button;
  // `shutdownReason` is what Windows shows while a shutdown waits.
  ProgressDisplay(const std::wstring& caption, const std::wstring& cancelWord, const std::wstring& shutdownReason);
  // Closes the window or clears the line; the signals act as before.
  ~ProgressDisplay();
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // Shows `lines`, or updates what is shown; holds shutdown off or lets it
  // go as they say, shown or not.
  void Show(const ProgressLines& lines);
  // Waits up to `milliseconds` for `work` to end or the player to cancel,
  // answering the window meanwhile; kCancel once for each cancel.
  DisplayEvent Wait(const WorkThread& work, unsigned milliseconds);

  struct Handle;

 private:
  Handle* handle_;
};

// For a run that finds another update of the game at work: brings that
// update's window to the front. False when no such window is shown (and
// always natively, where the line stays on the other terminal).
bool BringProgressToFront();

}  // namespace platform
