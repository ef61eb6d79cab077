// A "copy" record's step whose base stays where it is (base_moves.h): the
// partial file is copied from the old file at another path (the base) at
// the end of staging, before any base is moved and before the commit
// replaces or removes anything, so that the base is read as the old
// release had it whatever the other steps do to its own path; the commit
// and the undo are replace_step's.
#pragma once

#include <cstdio>
#include <string>

#include "applier/staging_context.h"
#include "applier/update_fault.h"
#include "package/record_reader.h"

namespace applier::copy_step {

// Copies `base` (the old file at `basePath`, checked for its size alone)
// from its start into `partial`, the new partial file, open for writing,
// and closes `partial`. The base is read once: its size and CRC-32 are
// compared with `check`, the base's and the copy's, as they pass. Returns
// the fault, with kind kNone when they match: kBaseSizeDiffers or
// kBaseContentDiffers (the base is not the old release's file),
// kBaseUnreadable, or kCannotStage (a write failed). Its path is the
// base's, but for kCannotStage, whose path is the copy's, `path`.
UpdateFault CopyIntoPartial(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& check,
                            std::FILE* base, std::FILE* partial);

// Stages a "copy" record whose head was read: its destination and base are
// checked (CheckFromBase), and the step listed as a copy that waits for the
// end of staging, with the base's identity, when the whole update is known
// (base_moves.h). False, with the fault noted in `context`, when a check
// fails or the journal cannot be written.
bool StageCopy(StagingContext& context, const package::RecordHead& head);

// At the end of staging: copies the base of the waiting copy `step`,
// opened again (it must be the file checked), into its new partial file.
bool CopyWaitingBase(StagingContext& context, Step& step);

}  // namespace applier::copy_step
