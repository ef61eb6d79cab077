// The record walk of apply mode: every record of a located package, staged
// in order, then committed together.
#pragma once

#include <cstdio>
#include <string>

#include "applier/apply_next_record.h"
#include "applier/update.h"

namespace applier {

// Calls `applyNext` on the package's reader, record after record, while
// its stream is not at end-of-file, until it returns 0 (a failed record) or -1
// (the trailer). The step is a parameter so that a caller can look at each
// record before and after it is staged; the fuzz target does.
// Returns false at the first failed record, true otherwise.
template <typename ApplyNext>
bool WalkRecords(package::PackageReader& reader, ApplyNext&& applyNext) {
  while (!std::feof(reader.file())) {
    const int result = applyNext(reader);
    if (result == 0) return false;
    if (result < 0) break;
  }
  return true;
}

// Applies the records that `reader` (opened) has up to the trailer to
// `installDir`, reporting to `progress`: all are staged, then committed.
// Returns false when a record fails or the commit does; the install
// directory is then as it was, and `fault` says why.
inline bool ApplyRecords(package::PackageReader& reader, const std::wstring& installDir, progress::Progress& progress,
                         UpdateFault& fault) {
  Update update(installDir, progress);
  const bool staged =
      WalkRecords(reader, [&update](package::PackageReader& next) { return ApplyNextRecord(next, update); });
  const bool applied = staged && update.Commit();
  fault = update.fault();
  return applied;
}

}  // namespace applier
