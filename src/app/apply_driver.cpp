// Apply mode: finds the game, asks the user, and applies every record of
// the package at the end of the program's own file, on a thread of its own
// while the player sees its progress.
#include "app/carrier_image.h"
#include "app/drivers.h"
#include "app/globals.h"
#include "app/install_location.h"
#include "app/messages.h"
#include "app/progress_view.h"
#include "applier/apply_records.h"
#include "package/package_reader.h"
#include "package/trailer.h"
#include "package/work_summary.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/progress_display.h"
#include "platform/unique_file.h"
#include "platform/work_thread.h"
#include "progress/progress.h"

namespace {

// What the update's thread is given and hands back.
struct UpdateWork {
  package::PackageReader& reader;  // opened
  std::wstring installDir;
  package::PackageBounds bounds;
  progress::Progress& progress;
  bool applied = false;
  bool recovered = false;  // a cut-off update was set right first
  applier::UpdateFault fault;
};

// Sets right a cut-off update first, where no cancel is taken (the
// progress is not yet staging); then stages every record, and commits
// unless the player cancelled first; a failed or cancelled update is
// undone before the thread ends.
void RunUpdate(void* context) {
  UpdateWork& work = *static_cast<UpdateWork*>(context);
  progress::Progress& progress = work.progress;
  applier::Update update(work.installDir, progress);
  const bool begun = update.Begin();
  work.recovered = update.recovery() == applier::RecoveryResult::kRecovered;
  // The bar takes its work from the index, or from a package of the first
  // layout's work summary, read whole before the staging so that the bar
  // needs no look ahead; the stream is back on the first record after it.
  if (work.reader.indexed()) {
    progress.StartStaging(work.reader.dataStart(), work.reader.work());
  } else {
    progress.StartStaging(work.bounds.start, work.bounds.end,
                          package::ReadWorkSummary(work.reader.file(), work.bounds));
  }
  const bool staged = begun && applier::WalkRecords(work.reader, [&](package::PackageReader& reader) {
    if (progress.CancelRequested()) return 0;
    if (const std::optional<std::uint64_t> offset = platform::PositionOf(reader.file())) progress.BeginRecord(*offset);
    return ApplyNextRecord(reader, update);
  });
  // The commit is not cancelled: from here the update finishes or fails.
  // Its work is the update's steps, one unit each: a record may list none
  // (a removal of a file already gone).
  work.applied = staged && progress.StartCommit(update.StepCount()) && update.Commit();
  work.fault = update.fault();
  if (work.applied) return;
  if (progress.CancelRequested()) work.fault = applier::UpdateFault{applier::FaultKind::kCancelled, {}, 0, 0};
  progress.StartUndo();
  update.Undo();
}

// The carrier: the file that word 0 names, or, when that cannot be opened
// (a program started by a bare name through the search path), the
// program's own file.
platform::UniqueFile OpenCarrier(const std::wstring& programWord) {
  platform::UniqueFile carrier(platform::OpenFile(programWord, "rb"));
  if (!carrier) carrier.reset(platform::OpenFile(platform::OwnExecutablePath(), "rb"));
  return carrier;
}

}  // namespace

int RunApplyMode(const std::wstring& programWord) {
  const std::optional<std::wstring> installDir = FindInstallDir();
  if (!installDir || !ConfirmUpdate()) return 0;
  g_installDir = *installDir;

  platform::UniqueFile carrier = OpenCarrier(programWord);
  if (!carrier) {
    ShowUpdateFailed();
    return 0;
  }
  package::PackageBounds bounds;
  switch (package::LocatePackage(carrier.get(), bounds)) {
    case package::LocateResult::kNoPackage:
      // A bare program carries nothing to apply; bytes after its image
      // that end in no package are a patch cut short, as by a download
      // that stopped early.
      if (!CarriesBytesPastImage(carrier.get())) return 0;
      platform::DebugOutput(L"the patch is cut short or damaged: no package ends it\n");
      ShowUpdateFailed();
      return 0;
    case package::LocateResult::kDamaged:
    case package::LocateResult::kTooLarge:
      ShowUpdateFailed();
      return 0;
    case package::LocateResult::kFound:
      break;
  }
  // An index is read whole, and a damaged one refused, before anything is
  // staged or set right.
  package::PackageReader reader;
  const package::OpenResult opened = reader.Open(carrier.get(), bounds);
  if (opened != package::OpenResult::kIndexed && opened != package::OpenResult::kRecords) {
    platform::DebugOutput(L"the package's index is damaged or of a later version\n");
    ShowUpdateFailed();
    return 0;
  }
  progress::Progress& progress = progress::OfUpdate();
  UpdateWork work{reader, g_installDir, bounds, progress, false, false, {}};
  {
    platform::ProgressDisplay display(kApplyCaption, kCancelWord, kShutdownReason);
    const platform::WorkThread thread(RunUpdate, &work);
    ShowProgressUntilDone(display, thread, progress);
  }
  const applier::UpdateFault& fault = work.fault;
  if (!work.applied) {
    // Why, for whoever reads the debugger output (standard error natively):
    // which file is not the release the patch was made from, and how.
    if (fault.kind != applier::FaultKind::kNone) platform::DebugOutput(applier::DescribeUpdateFault(fault) + L"\n");
    // What was done all the same: the cancel or the failure came after it.
    if (work.recovered) platform::DebugOutput(L"an earlier update that was cut off was finished or undone first\n");
    if (fault.kind == applier::FaultKind::kCancelled) {
      ShowUpdateCancelled();
    } else if (fault.kind != applier::FaultKind::kLocked || !platform::BringProgressToFront()) {
      // A second run while one works shows the first one's window instead.
      ShowUpdateFailed();
    }
    return 0;
  }
  carrier.reset();
  ShowUpdateComplete();
  return 0;
}
