// The progress of one update: the phase it is in, the work done of the
// phase's work in all, the file in hand, and whether the player asked to
// cancel. The update's thread reports into it; a view (the Windows
// program's window, the native program's terminal line) reads it from
// another thread and never learns how the work is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "package/work_summary.h"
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
  // Enters the staging of a new update, with no cancel asked for yet, for
  // the package from the carrier offset `first` (its first record) to
  // `end`. With `records`, the package's work summary, the work is what it
  // counts: a file rebuilt from a small delta, a copy and a removal weigh
  // what they cost. Without (a package made before there were summaries),
  // or with records that do not fill the package before the summary and
  // its trailer, the package's bytes measure it, which come close for
  // whole files only.
  void StartStaging(std::uint64_t first, std::uint64_t end, std::vector<package::RecordWork> records = {});
  // Enters the staging of an indexed package whose data begins at the
  // carrier offset `first`, with `records`, every entry's work and data
  // bytes in order (a copy, a removal or a folder has none, and is done
  // once the data reaches it), which the reader found to fill the data exactly.
  void StartStaging(std::uint64_t first, std::vector<package::RecordWork> records);
  // A record begins at the carrier offset `offset`: every record that the
  // summary has end there or before is done.
  void BeginRecord(std::uint64_t offset);
  // The staging has read the package up to the carrier offset `offset`:
  // that share of the current record's bytes, and of its work, is done.
  // The work done never goes back (a delta seeks among its streams), nor
  // past the current record (a read ahead into the next one).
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
  std::wstring file_;
  // The staging's measure: the package from origin_, and its work summary
  // when it has one; then the record in hand (cursor_), where it begins
  // and the work of the records before it.
  std::uint64_t origin_ = 0;
  std::vector<package::RecordWork> records_;
  std::size_t cursor_ = 0;
  std::uint64_t recordStart_ = 0;
  std::uint64_t workBefore_ = 0;

  // Sets the work done at `offset` by the staging's measure, unless it is
  // less than done already. Called with mutex_ held.
  void Reach(std::uint64_t offset);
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
