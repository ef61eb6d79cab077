// What the player sees of each moment of an update: the line of its
// phase, the file in hand as the system writes paths, the bar, and
// whether Cancel is taken and shutdown held off.
#include <gtest/gtest.h>

#include "app/messages.h"
#include "app/progress_view.h"
#include "platform/platform.h"

namespace {

using progress::Phase;

// Each row fixes a phase and the cancel flag, then expects the status text, whether Cancel is
// taken and whether shutdown is held. Cancel is expected only in staging before any cancel, and
// shutdown is held only while committing.
TEST(ProgressViewTest, EachMomentShowsItsLineAndTakesCancelOnlyWhileStaging) {
  const struct {
    const char* name;
    Phase phase;
    bool cancelled;
    const wchar_t* status;
    bool cancellable;
    bool holdShutdown;
  } cases[] = {
      {"staging", Phase::kStaging, false, kUpdatingText, true, false},
      {"cancelled while staging", Phase::kStaging, true, kCancellingText, false, false},
      {"recovering", Phase::kRecovery, false, kRecoveringText, false, false},
      {"committing", Phase::kCommit, false, kCommittingText, false, true},
      {"undoing a failure", Phase::kUndo, false, kUndoingText, false, false},
      {"undoing a cancel", Phase::kUndo, true, kCancellingText, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    progress::Snapshot snapshot;
    snapshot.phase = c.phase;
    snapshot.cancelled = c.cancelled;
    // Every row stores a file, so whether lines.file comes back empty turns on the cancel flag
    // alone.
    snapshot.file = L".\\data\\x.dat";
    const platform::ProgressLines lines = LinesFor(snapshot, true);
    EXPECT_EQ(lines.status, c.status);
    EXPECT_EQ(lines.cancellable, c.cancellable);
    EXPECT_EQ(lines.holdShutdown, c.holdShutdown);
    // After a cancel no file is in hand any more.
    EXPECT_EQ(lines.file.empty(), c.cancelled);
  }
}

// The expected values are the work done times 1000 over the total, rounded down, and 0 when the
// total is 0. So 1 of 3 gives 333, and 0xFFFFFFFF of 0x100000000 gives 999, not 1000, from a
// product of done and 1000 too large for 32 bits.
TEST(ProgressViewTest, TheBarIsTheWorkDoneInThousandths) {
  const struct {
    std::uint64_t done, total;
    unsigned permille;
  } cases[] = {{0, 0, 0}, {0, 10, 0}, {1, 3, 333}, {10, 10, 1000}, {0xFFFFFFFFu, 0x100000000u, 999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.done);
    progress::Snapshot snapshot;
    snapshot.phase = Phase::kStaging;
    snapshot.done = c.done;
    snapshot.total = c.total;
    EXPECT_EQ(LinesFor(snapshot, true).permille, c.permille);
  }
}

// The long row stores ".\\" and 60 letters. Without that prefix 60 letters remain, shown as an
// ellipsis and the last 47. The expected text also goes through DisplayPath, so the row holds
// whatever that function makes of it.
TEST(ProgressViewTest, TheFileIsShownWithoutItsDotAndByItsEndWhenLong) {
  const std::wstring longName(60, L'a');
  const struct {
    std::wstring stored, shown;
  } cases[] = {
      {L".\\data\\x.dat", L"data\\x.dat"},
      {L"x.dat", L"x.dat"},
      {L"", L""},
      {L".\\" + longName, L"…" + longName.substr(60 - 47)},
  };
  for (const auto& c : cases) {
    // Copies each wide character into a char for the trace, which keeps the ASCII paths of these
    // rows readable.
    SCOPED_TRACE(std::string(c.stored.begin(), c.stored.end()));
    progress::Snapshot snapshot;
    snapshot.phase = Phase::kStaging;
    snapshot.file = c.stored;
    EXPECT_EQ(LinesFor(snapshot, true).file, platform::DisplayPath(c.shown));
  }
}

}  // namespace
