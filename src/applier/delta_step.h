// A "dlta" record's step: the partial file is rebuilt from the old file at
// the destination; the commit and the undo are replace_step's.
#pragma once

#include <cstdio>
#include <string>

#include "applier/staging_context.h"
#include "applier/update_fault.h"
#include "package/record_reader.h"

namespace applier::delta_step {

// Rebuilds into `partial`, the new partial file, open for writing, the file
// of the delta record whose head is `head`, from `base` (the old file at
// `basePath`, checked for its size alone) and the instructions at the
// package stream's position, and closes `partial`. The base is read once
// by the rebuild, whose result's size and CRC-32 a wrong base cannot give
// unless the bytes it takes are right; only when the result differs is the
// base read again, for its CRC-32. Returns the fault, with kind kNone when
// the file was rebuilt whole with the CRC-32 named: kBadDelta,
// kBaseContentDiffers on `basePath` (the CRC-32s of the old file and of the
// base found), kResultDiffers (the CRC-32s, the base being the old file),
// kBaseUnreadable or kCannotStage (a write failed). Its path is the
// record's, but for kBaseContentDiffers.
UpdateFault RebuildIntoPartial(std::FILE* package, const package::RecordHead& head, const std::wstring& basePath,
                               std::FILE* base, std::FILE* partial);

// Stages a "dlta" record whose head was read: the file at the destination
// must be the old file the record names (its size, and no link); it is
// rebuilt with the instructions at the package stream's position into a
// new partial file beside it. A destination that is the new file already
// (its size and CRC-32) needs only its times: the instructions are then
// passed over, or read by a rebuild that found it so. On success the
// package stream stands on the next record. False, with the fault noted in
// `context`, as RebuildIntoPartial and the destination's checks say.
bool StageDelta(StagingContext& context, std::FILE* package, const package::RecordHead& head);

// Stages a "dltb" record whose head was read: its destination and base are
// checked (CheckFromBase), and the base rebuilt from at once into a new
// partial file beside the destination.
bool StageBasedDelta(StagingContext& context, std::FILE* package, const package::RecordHead& head);

}  // namespace applier::delta_step
