// A "dlta" record's step: the partial file is rebuilt from the old file at
// the destination; the commit and the undo are replace_step's.
#pragma once

#include <cstdio>

#include "applier/update_fault.h"
#include "package/record_reader.h"

namespace applier::delta_step {

// Rebuilds into `partial`, the new partial file, open for writing, the file
// of the delta record whose head is `head`, from `base` (the old file,
// checked) and the instructions at the package stream's position, and
// closes `partial`. Returns the fault, with kind kNone when the file was
// rebuilt whole with the CRC-32 named: kBadDelta, kResultDiffers (the
// CRC-32s in expected and found), kBaseUnreadable or kCannotStage (a write
// failed). Its path is the record's.
UpdateFault Stage(std::FILE* package, const package::RecordHead& head, std::FILE* base, std::FILE* partial);

}  // namespace applier::delta_step
