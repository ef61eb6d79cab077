// A "file" record's step: its stream is inflated into the partial file;
// the commit and the undo are replace_step's.
#pragma once

#include <cstdio>
#include <string>

#include "applier/staging_context.h"
#include "applier/step.h"
#include "package/content_source.h"

namespace applier::whole_file_step {

enum class Staged {
  kWritten,            // the partial file holds the record's file
  kSameAsDestination,  // ... and so does the destination: the partial file is removed
  kDamaged,            // the stream is damaged or cut short: the patch is
  kFailed,             // a write failed, or the player cancelled
};

// Inflates the file's content from `content` (its zlib stream at the
// package stream's position, or its slice of a solid stream) into
// `partial`, the new partial file of `step`, open for writing, and closes
// it. When the step
// replaces a file that has the record's last write time, the destination
// is compared with what was written: one that holds the record's file
// already (a rerun, a copy) needs only its times, unless it has other names.
Staged InflateIntoPartial(package::ContentSource& content, std::FILE* partial, const Step& step,
                          const StepPaths& paths);

// Stages a "file" record: `path` joined to the install directory is the
// destination, which must be replaceable (record_checks.h); its content
// from `content` (its zlib stream or its slice of a solid stream) is
// inflated into a new partial file
// beside it, creating the folders it lacks. A destination that holds the
// same file already keeps it: the step becomes one of times. On success the
// package stream stands on the next record. False, with the fault noted in
// `context`, when a check fails, the journal or the partial file cannot be
// written, or the stream is damaged (kDamagedStream).
bool StageWholeFile(StagingContext& context, package::ContentSource& content, const std::wstring& path,
                    const platform::FileTimes& times);

}  // namespace applier::whole_file_step
