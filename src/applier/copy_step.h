// A "copy" record's step: the partial file is copied from the old file at
// another path (the base), so that the base is read as the old release had
// it whatever the other steps do to its own path (a swap, a chain, a
// removal); the commit and the undo are replace_step's.
#pragma once

#include <cstdio>

#include "applier/update_fault.h"
#include "package/record_reader.h"

namespace applier::copy_step {

// Copies `base` (the checked old file) from its start into `partial`, the
// new partial file, open for writing, and closes `partial`. Returns the
// fault, with kind kNone when the copy has the size and CRC-32 the record
// names: kResultDiffers (the base changed since its check),
// kBaseUnreadable or kCannotStage (a write failed). Its path is the
// record's.
UpdateFault Stage(const package::RecordHead& head, std::FILE* base, std::FILE* partial);

}  // namespace applier::copy_step
