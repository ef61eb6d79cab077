// What the player sees of an update while it works, decided here for both
// programs: the line for each phase, the file in hand, the bar, whether
// Cancel is taken; and when the display appears at all.
#pragma once

#include "platform/progress_display.h"
#include "platform/work_thread.h"
#include "progress/progress.h"

// What `snapshot` looks like on a display that is `visible`.
platform::ProgressLines LinesFor(const progress::Snapshot& snapshot, bool visible);

// Until `work` ends: nothing shown for the first half second, so that a
// short update looks as it did before there was a display, then the
// progress, redrawn ten times a second. Each cancel on the display is
// handed to `progress`, which takes it only while the update stages.
void ShowProgressUntilDone(platform::ProgressDisplay& display, const platform::WorkThread& work,
                           progress::Progress& progress);
