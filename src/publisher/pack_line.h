// Pack mode's progress on a terminal: the files and bytes packed of the
// tree's, the rate and the time left, on the line that --diff draws, kept
// below the trace of the paths the pack visits.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "packer/pack_progress.h"
#include "publisher/progress_meter.h"

namespace publisher {

class PackLine final : public packer::PackProgress {
 public:
  // Draws on `err`, which must be a terminal: set it only when it is one,
  // so that a pack to a pipe or a log traces exactly what it always did.
  explicit PackLine(std::ostream& err) : err_(err) {}

  // Counts the tree's files and bytes first (packer::MeasureTree), for the
  // totals the line shows.
  void Begin(const std::wstring& root) override;
  void FileWritten(std::uint64_t bytes) override;
  void BeforeTrace() override;
  void AfterTrace() override;
  void End() override { meter_.reset(); }

 private:
  std::ostream& err_;
  std::optional<ProgressMeter> meter_;  // while a pack runs
};

}  // namespace publisher
