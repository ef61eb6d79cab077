// Each file's record is made on a worker into its own output, and copied
// into the package when every record before it is there. Every record's
// zlib stream is independent of the others, so the bytes do not depend on
// which worker made it or when.
#include "packer/parallel_record_sink.h"

#include <memory>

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

}  // namespace

ParallelRecordSink::ParallelRecordSink(std::FILE* package, const std::wstring& sourceRoot, unsigned workers)
    : package_(package),
      sourceRoot_(sourceRoot),
      packageIdentity_(platform::IdentityOfStream(package)),
      workers_(workers, platform::SpillFolderBeside(package)) {}

bool ParallelRecordSink::Add(const std::wstring& sourcePath) {
  // The outcome, which the work sets and the delivery reads once the work
  // has ended: when Next has given false (as JobResult::status would be).
  const auto outcome = std::make_shared<RecordOutcome>();
  return workers_.Submit(
      [this, sourcePath, outcome](workers::JobOutput& jobOutput) {
        JobRecordOutput output(jobOutput);
        *outcome = WriteFileRecordTo(output, sourceRoot_, sourcePath, packageIdentity_);
        return 0;
      },
      [this, sourcePath, outcome](workers::JobResult& result) {
        for (workers::Piece piece; result.Next(piece);) {
          if (!WriteToPackage(package_, piece.bytes, piece.count)) return false;
        }
        if (outcome->result == RecordResult::kSkipped) NoteLeftOut(sourcePath, outcome->why);
        if (outcome->result == RecordResult::kWritten) NoteWritten(outcome->fileBytes);
        return outcome->result != RecordResult::kPackageBroken;
      });
}

}  // namespace packer
