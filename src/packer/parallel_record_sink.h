// The native record writer that compresses several files at once and
// writes their records in the order the walk handed the files over, so that
// the package holds the same bytes as one written file after file. The
// largest files are started first, whatever their place in the walk, so
// that the workers end together.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packer/record_sink.h"
#include "workers/ordered_workers.h"

namespace packer {

class ParallelRecordSink : public RecordSink {
 public:
  // Packs into `package`, relative to `sourceRoot`, on `workers` threads;
  // records that wait for their turn spill, when large, into the package's
  // own folder. The tree is walked once more first, for its largest files.
  ParallelRecordSink(std::FILE* package, const std::wstring& sourceRoot, unsigned workers);
  bool Add(const std::wstring& sourcePath) override;
  bool Finish() override { return workers_.Finish(); }

 private:
  // The record of the file at `sourcePath`, made on a worker, and its
  // delivery into the package.
  workers::OrderedWorkers::Work MakeRecord(const std::wstring& sourcePath, const std::shared_ptr<RecordOutcome>& outcome);
  workers::OrderedWorkers::Deliver DeliverRecord(const std::wstring& sourcePath,
                                                 const std::shared_ptr<RecordOutcome>& outcome);
  // Starts the records of the tree's largest files.
  void StartLargeFiles(unsigned workers);

  std::FILE* package_;
  const std::wstring sourceRoot_;
  const std::optional<platform::FileIdentity> packageIdentity_;
  // The files started early, with their tickets and outcomes, until the
  // walk hands them over.
  struct StartedFile {
    std::wstring path;
    std::size_t ticket;
    std::shared_ptr<RecordOutcome> outcome;
  };
  std::vector<StartedFile> started_;
  // Last, so that the workers stop before what they read goes away.
  workers::OrderedWorkers workers_;
};

}  // namespace packer
