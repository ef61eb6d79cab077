// What the native program adds to pack mode: the work summary after the
// records, which the Windows program's pack leaves out to stay small (its
// patches are measured by their bytes, which come close for whole files),
// and on a terminal the progress line that --diff draws: files and bytes
// packed of the tree's, rate and time left, kept below the trace of the
// paths the pack visits.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "package/work_summary.h"
#include "packer/pack_observer.h"
#include "publisher/progress_meter.h"

namespace publisher {

class NativePack final : public packer::PackObserver {
 public:
  // Draws the line on `err` when `shown`, which must say whether `err` is
  // a terminal: on a pipe or a log the trace stays as it always was.
  NativePack(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

  // Counts the tree's files and bytes first (packer::MeasureTree) for the
  // line's totals, when it is shown.
  void Begin(const std::wstring& root) override;
  void RecordWritten(std::uint64_t fileBytes, std::uint64_t recordBytes) override;
  void BeforeTrace() override;
  void AfterTrace() override;
  // Clears the line; after a whole walk writes the summary, within the
  // carrier's size limit.
  bool End(std::FILE* package, bool whole) override;

 private:
  std::ostream& err_;
  const bool shown_;
  std::vector<package::RecordWork> records_;  // of the pack in hand
  std::optional<ProgressMeter> meter_;        // while a pack shows its line
};

}  // namespace publisher
