// Each file's record is made on a worker into its own output, and copied
// into the package when every record before it is there. Every record's
// zlib stream is independent of the others, so the bytes do not depend on
// which worker made it or when.
#include "packer/parallel_record_sink.h"

#include <algorithm>

#include "packer/measure_tree.h"
#include "packer/package_output.h"
#include "platform/spill_file.h"

namespace packer {
namespace {

// A record being made on a worker, kept by the ordered workers until its turn.
class JobRecordOutput : public RecordOutput {
 public:
  explicit JobRecordOutput(workers::JobOutput& output) : output_(output) {}
  bool Write(const void* bytes, std::size_t count) override { return output_.Write(bytes, count); }

 private:
  workers::JobOutput& output_;
};

// The share of the tree's bytes a file must hold to be started early is
// 1/(kPartsPerWorker x workers), or 1/kMostEarlyFiles if larger: whatever
// is left after the early files is made of pieces small enough that the
// workers end within about that share of each other.
constexpr std::uint64_t kPartsPerWorker = 8;
// Each early file's record waits in a spill file of its own, open until its
// turn: with many workers their number is capped, so that the descriptors
// and the disk they take stay few.
constexpr std::uint64_t kMostEarlyFiles = 32;
// A file smaller than this compresses in a few tens of milliseconds: no
// worker waits on it long enough to be worth its spill file.
constexpr std::uint64_t kLeastEarlyBytes = std::uint64_t{1} << 20;

}  // namespace

ParallelRecordSink::ParallelRecordSink(std::FILE* package, const std::wstring& sourceRoot, unsigned workers)
    : package_(package),
      sourceRoot_(sourceRoot),
      packageIdentity_(platform::IdentityOfStream(package)),
      workers_(workers, platform::SpillFolderBeside(package)) {
  StartLargeFiles(workers);
}

void ParallelRecordSink::StartLargeFiles(unsigned workers) {
  // A single worker has no other to end with.
  if (workers < 2) return;
  for (SizedFile& file : LargeFiles(sourceRoot_, std::min(kPartsPerWorker * workers, kMostEarlyFiles))) {
    if (file.bytes < kLeastEarlyBytes) break;
    const auto outcome = std::make_shared<RecordOutcome>();
    const std::size_t ticket = workers_.StartEarly(MakeRecord(file.path, outcome));
    started_.push_back(StartedFile{std::move(file.path), ticket, outcome});
  }
}

workers::OrderedWorkers::Work ParallelRecordSink::MakeRecord(const std::wstring& sourcePath,
                                                             const std::shared_ptr<RecordOutcome>& outcome) {
  // The outcome is set by the work and read by the delivery once the work
  // has ended: when Next has given false (as JobResult::status would be).
  return [this, sourcePath, outcome](workers::JobOutput& jobOutput) {
    JobRecordOutput output(jobOutput);
    *outcome = WriteFileRecordTo(output, sourceRoot_, sourcePath, packageIdentity_);
    return 0;
  };
}

workers::OrderedWorkers::Deliver ParallelRecordSink::DeliverRecord(const std::wstring& sourcePath,
                                                                   const std::shared_ptr<RecordOutcome>& outcome) {
  return [this, sourcePath, outcome](workers::JobResult& result) {
    for (workers::Piece piece; result.Next(piece);) {
      if (!WriteToPackage(package_, piece.bytes, piece.count)) return false;
    }
    if (outcome->result == RecordResult::kSkipped) NoteLeftOut(sourcePath, outcome->why);
    if (outcome->result == RecordResult::kWritten) NoteWritten(outcome->fileBytes);
    return outcome->result != RecordResult::kPackageBroken;
  };
}

bool ParallelRecordSink::Add(const std::wstring& sourcePath) {
  const auto early = std::find_if(started_.begin(), started_.end(),
                                  [&sourcePath](const StartedFile& file) { return file.path == sourcePath; });
  if (early != started_.end()) {
    const StartedFile file = std::move(*early);
    started_.erase(early);
    return workers_.SubmitStarted(file.ticket, DeliverRecord(sourcePath, file.outcome));
  }
  const auto outcome = std::make_shared<RecordOutcome>();
  return workers_.Submit(MakeRecord(sourcePath, outcome), DeliverRecord(sourcePath, outcome));
}

}  // namespace packer
