// The progress model shared by the update's thread and its view.
#include "progress/progress.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "package/layout.h"
#include "platform/retry.h"

namespace progress {

void Progress::Start(Phase phase, std::uint64_t total) {
  std::uint8_t state = state_.load();
  while (!state_.compare_exchange_weak(
      state, static_cast<std::uint8_t>((state & kCancelBit) | static_cast<std::uint8_t>(phase)))) {
  }
  if (phase != Phase::kStaging) platform::InterruptRetryWaits(false);
  const platform::MutexHolder hold(mutex_);
  done_ = 0;
  total_ = total;
  files_ = 0;
  file_.clear();
}

void Progress::StartStaging(std::uint64_t first, std::uint64_t end, std::vector<package::RecordWork> records) {
  state_.store(static_cast<std::uint8_t>(Phase::kStaging));
  platform::InterruptRetryWaits(false);
  const platform::MutexHolder hold(mutex_);
  done_ = 0;
  files_ = 0;
  file_.clear();
  origin_ = first;
  recordStart_ = first;
  cursor_ = 0;
  workBefore_ = 0;
  total_ = end > first ? end - first : 0;
  // The records fill the package up to the summary and the trailer.
  const std::uint64_t after = package::WorkSummarySize(records.size()) + package::kTrailerSize;
  const std::optional<std::uint64_t> work =
      !records.empty() && total_ > after ? package::WorkSummaryTotal(records, total_ - after) : std::nullopt;
  if (work) total_ = *work;
  records_ = work ? std::move(records) : std::vector<package::RecordWork>();
}

void Progress::StartStaging(std::uint64_t first, std::vector<package::RecordWork> records) {
  std::uint64_t work = 0;
  for (const package::RecordWork& record : records) {
    work = record.work < std::numeric_limits<std::uint64_t>::max() - work ? work + record.work
                                                                          : std::numeric_limits<std::uint64_t>::max();
  }
  StartStaging(first, first);
  const platform::MutexHolder hold(mutex_);
  total_ = work;
  records_ = std::move(records);
}

void Progress::BeginRecord(std::uint64_t offset) {
  const platform::MutexHolder hold(mutex_);
  while (cursor_ < records_.size() && offset >= recordStart_ + records_[cursor_].bytes) {
    recordStart_ += records_[cursor_].bytes;
    workBefore_ += records_[cursor_].work;
    ++cursor_;
  }
  Reach(offset);
}

void Progress::ReachPackageOffset(std::uint64_t offset) {
  const platform::MutexHolder hold(mutex_);
  Reach(offset);
}

void Progress::Reach(std::uint64_t offset) {
  std::uint64_t done = offset > origin_ ? offset - origin_ : 0;
  if (cursor_ < records_.size()) {
    const package::RecordWork& record = records_[cursor_];
    const std::uint64_t read = offset > recordStart_ ? offset - recordStart_ : 0;
    // work * read / bytes, in floating point, where the product cannot
    // overflow; a bar needs no more precision than a double's 53 bits.
    done = workBefore_ + (read >= record.bytes ? record.work
                                               : static_cast<std::uint64_t>(static_cast<double>(record.work) *
                                                                            static_cast<double>(read) / record.bytes));
  } else if (!records_.empty()) {
    done = workBefore_;
  }
  if (done > done_) done_ = done < total_ ? done : total_;
}

bool Progress::StartCommit(std::uint64_t total) {
  std::uint8_t state = state_.load();
  do {
    if ((state & kCancelBit) != 0) return false;
  } while (!state_.compare_exchange_weak(state, static_cast<std::uint8_t>(Phase::kCommit)));
  const platform::MutexHolder hold(mutex_);
  done_ = 0;
  total_ = total;
  files_ = 0;
  file_.clear();
  return true;
}

void Progress::StartUndo() {
  const Snapshot before = Read();
  Start(Phase::kUndo, before.total);
  SetDone(before.done);
}

void Progress::Advance(std::uint64_t units) {
  const platform::MutexHolder hold(mutex_);
  done_ = units < total_ - done_ ? done_ + units : total_;
}

void Progress::SetDone(std::uint64_t done) {
  const platform::MutexHolder hold(mutex_);
  done_ = done < total_ ? done : total_;
}

void Progress::SetFile(const std::wstring& path) {
  const platform::MutexHolder hold(mutex_);
  file_ = path;
  ++files_;
}

bool Progress::RequestCancel() {
  std::uint8_t state = state_.load();
  do {
    if ((state & kCancelBit) != 0) return true;
    if (static_cast<Phase>(state) != Phase::kStaging) return false;
  } while (!state_.compare_exchange_weak(state, static_cast<std::uint8_t>(state | kCancelBit)));
  // A retry's wait would otherwise hold the cancel up for seconds. Should
  // the staging have ended meanwhile, the undo's retries are let be: one
  // of this store and Start's clearing comes last, and both see the end.
  platform::InterruptRetryWaits(true);
  if (static_cast<Phase>(state_.load() & ~kCancelBit) != Phase::kStaging) platform::InterruptRetryWaits(false);
  return true;
}

Snapshot Progress::Read() const {
  const std::uint8_t state = state_.load();
  Snapshot snapshot;
  snapshot.phase = static_cast<Phase>(state & ~kCancelBit);
  snapshot.cancelled = (state & kCancelBit) != 0;
  const platform::MutexHolder hold(mutex_);
  snapshot.done = done_;
  snapshot.total = total_;
  snapshot.files = files_;
  snapshot.file = file_;
  return snapshot;
}

PhaseScope::PhaseScope(Progress& progress, Phase phase, std::uint64_t total)
    : progress_(progress), before_(progress.Read()) {
  progress_.Start(phase, total);
}

PhaseScope::~PhaseScope() {
  progress_.Start(before_.phase, before_.total);
  const platform::MutexHolder hold(progress_.mutex_);
  progress_.done_ = before_.done;
  progress_.files_ = before_.files;
  progress_.file_ = before_.file;
}

namespace {

// At namespace scope rather than in OfUpdate(): a local static would bring
// the C++ library's thread-safe guard into the Windows program.
Progress g_updateProgress;

}  // namespace

Progress& OfUpdate() { return g_updateProgress; }

}  // namespace progress
