// The update's progress as the player sees it.
#include "app/progress_view.h"

#include <cstdint>

#include "app/messages.h"
#include "platform/platform.h"

namespace {

constexpr unsigned kRedrawMilliseconds = 100;
constexpr unsigned kQuietRedraws = 5;     // half a second before the display appears
constexpr std::size_t kFileUnits = 48;    // the longest file name shown, in UTF-16 units

const wchar_t* StatusOf(const progress::Snapshot& snapshot) {
  if (snapshot.cancelled) return kCancellingText;
  switch (snapshot.phase) {
    case progress::Phase::kRecovery:
      return kRecoveringText;
    case progress::Phase::kCommit:
      return kCommittingText;
    case progress::Phase::kUndo:
      return kUndoingText;
    case progress::Phase::kStarting:
    case progress::Phase::kStaging:
      break;
  }
  return kUpdatingText;
}

// The package's path as the player's system writes it, without the
// leading ".\", and its end alone when it is long.
std::wstring FileShown(const std::wstring& stored) {
  std::wstring path = stored.compare(0, 2, L".\\") == 0 ? stored.substr(2) : stored;
  if (path.size() > kFileUnits) path = L"…" + path.substr(path.size() - (kFileUnits - 1));
  return platform::DisplayPath(path);
}

// done / total in thousandths; a summary's work may come near 64 bits,
// where done * 1000 would overflow.
unsigned Permille(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  if (total > UINT64_MAX / 1000) return static_cast<unsigned>(done / (total / 1000));
  return static_cast<unsigned>(done * 1000 / total);
}

}  // namespace

platform::ProgressLines LinesFor(const progress::Snapshot& snapshot, bool visible) {
  platform::ProgressLines lines;
  lines.status = StatusOf(snapshot);
  if (!snapshot.cancelled) lines.file = FileShown(snapshot.file);
  lines.permille = Permille(snapshot.done, snapshot.total);
  lines.cancellable = snapshot.phase == progress::Phase::kStaging && !snapshot.cancelled;
  lines.holdShutdown = snapshot.phase == progress::Phase::kCommit;
  lines.visible = visible;
  return lines;
}

void ShowProgressUntilDone(platform::ProgressDisplay& display, const platform::WorkThread& work,
                           progress::Progress& progress) {
  unsigned redraws = 0;
  for (;;) {
    display.Show(LinesFor(progress.Read(), redraws >= kQuietRedraws));
    switch (display.Wait(work, kRedrawMilliseconds)) {
      case platform::DisplayEvent::kWorkEnded:
        return;
      case platform::DisplayEvent::kCancel:
        progress.RequestCancel();
        break;
      case platform::DisplayEvent::kTimeout:
        ++redraws;
        break;
    }
  }
}
