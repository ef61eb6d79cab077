// The progress of one update: the phase it is in, the work done of the
// phase's work in all, the file in hand, and whether the player asked to
// cancel. The update's thread reports into it; a view (the Windows
// program's window, the native program's terminal line) reads it from
// another thread and never learns how the work is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/work_thread.h"

namespace progress {

enum class Phase : std::uint8_t {
  kStarting,  // nothing reported yet
  kRecovery,  // an interrupted update is set right first
  kStaging,   // the new files are made beside the old ones; cancel undoes them
  kCommit,    // the new files replace the old; too late to cancel
  kUndo,      // a failed or cancelled update is undone
};

// What a view shows, read in one piece.
struct Snapshot {
  Phase phase = Phase::kStarting;
  bool cancelled = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  std::uint64_t files = 0;  // files taken in hand in this phase
  std::wstring file;        // the file in hand, as the package names it
};

class Progress {
 public:
  // Enters `phase` (not the commit) with `total` units of work, none done and
  // no file in hand. A cancel already asked for stays asked for; out of the
  // staging, the retries wait their full time again (the undo's must).
  void Start(Phase phase, std::uint64_t total);
  // Enters the staging of a new update, with no cancel asked for yet. Its
  // work is measured by the package read so far:
  // its bytes from `first` (the first record's offset in the carrier) to
  // `end`. A package does not say how much work its records take, and its
  // bytes come close for whole files; a delta or a removal counts as its
  // own few bytes.
  void StartStaging(std::uint64_t first, std::uint64_t end);
  // The staging has read the package up to the carrier offset `offset`;
  // the work done never goes back (a delta seeks among its streams).
  void ReachPackageOffset(std::uint64_t offset);
  // Enters the commit with `total` units of work; false, with nothing
  // changed, when a cancel came first. From here on no cancel is taken.
  bool StartCommit(std::uint64_t total);
  // Enters the undo of a failed or cancelled update. The work done stays
  // as it stood, so that the bar stays where the update stopped; no file
  // is in hand.
  void StartUndo();
  // Adds `units` of work done, never beyond the phase's total.
  void Advance(std::uint64_t units);
  // Sets the work done to `done`, never beyond the phase's total.
  void SetDone(std::uint64_t done);
  // Names the file in hand and counts it.
  void SetFile(const std::wstring& path);

  // The player asks to stop: taken, and true, only while staging. False
  // in the recovery, which sets the folder right and must end, and from
  // the commit on.
  bool RequestCancel();
  // True once a cancel was taken. Cheap: the loops ask it for every chunk.
  bool CancelRequested() const { return (state_.load() & kCancelBit) != 0; }

  Snapshot Read() const;

 private:
  friend class PhaseScope;
  static constexpr std::uint8_t kCancelBit = 0x80;
  // The phase, and the cancel bit beside it, changed together so that a
  // cancel and the start of the commit never both succeed.
  std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(Phase::kStarting)};
  mutable platform::Mutex mutex_;  // guards the rest
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  std::uint64_t files_ = 0;
  std::uint64_t origin_ = 0;  // the staging's first package offset
  std::wstring file_;
};

// Enters a phase for its lifetime, as the recovery does within the staging,
// and gives back the phase, the work and the file it found.
class PhaseScope {
 public:
  PhaseScope(Progress& progress, Phase phase, std::uint64_t total);
  ~PhaseScope();
  PhaseScope(const PhaseScope&) = delete;
  PhaseScope& operator=(const PhaseScope&) = delete;

 private:
  Progress& progress_;
  Snapshot before_;
};

// The process's one update progress, which the applier's loops report into
// and whose cancel they heed.
Progress& OfUpdate();

}  // namespace progress
