// What the native program adds to pack mode: on a terminal the progress
// line that --diff draws, files and bytes packed of the tree's, rate and
// time left, kept below the trace of the paths the pack visits. The
// package's bytes are the same with it or without it.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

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
  void RecordWritten(std::uint64_t fileBytes) override;
  void BeforeTrace() override;
  void AfterTrace() override;
  // Clears the line.
  void End() override;

 private:
  std::ostream& err_;
  const bool shown_;
  std::optional<ProgressMeter> meter_;  // while a pack shows its line
};

}  // namespace publisher
