// A "copy" record's step whose base stays where it is (base_moves.h): the
// partial file is copied from the old file at another path (the base) at
// the end of staging, before any base is moved and before the commit
// replaces or removes anything, so that the base is read as the old
// release had it whatever the other steps do to its own path; the commit
// and the undo are replace_step's.
#pragma once

#include <cstdio>
#include <string>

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
UpdateFault Stage(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& check,
                  std::FILE* base, std::FILE* partial);

}  // namespace applier::copy_step
