// A "file" record's step: its stream is inflated into the partial file;
// the commit and the undo are replace_step's.
#pragma once

#include <cstdio>
#include <string>

#include "applier/step.h"

namespace applier::whole_file_step {

enum class Staged {
  kWritten,            // the partial file holds the record's file
  kSameAsDestination,  // ... and so does the destination: the partial file is removed
  kDamaged,            // the stream is damaged or cut short: the patch is
  kFailed,             // a write failed, or the player cancelled
};

// Inflates the zlib stream at the package stream's position into
// `partial`, the new partial file of `step`, open for writing, and closes
// it; the package stream then stands on the next record. When the step
// replaces a file that has the record's last write time, the destination
// is compared with what was written: one that holds the record's file
// already (a rerun, a copy) needs only its times.
Staged Stage(std::FILE* package, std::FILE* partial, const Step& step, const StepPaths& paths);

}  // namespace applier::whole_file_step
