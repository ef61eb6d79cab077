// Packing one file after the other, straight into the package.
#include "packer/sequential_record_sink.h"

namespace packer {

// The package's identity is read once from the stream and compared by every Add; when it cannot be
// read, the package's own file is not caught.
SequentialRecordSink::SequentialRecordSink(std::FILE* package, const std::wstring& sourceRoot)
    : output_(package), sourceRoot_(sourceRoot), package_(platform::IdentityOfStream(package)) {}

bool SequentialRecordSink::Add(const std::wstring& sourcePath) {
  const RecordOutcome outcome = WriteFileRecordTo(output_, sourceRoot_, sourcePath, package_);
  if (outcome.result == RecordResult::kSkipped) NoteLeftOut(sourcePath, outcome.why);
  if (outcome.result == RecordResult::kWritten) NoteWritten(outcome.fileBytes);
  // Only kPackageBroken gives false: a skipped file lets the walk go on.
  return outcome.result != RecordResult::kPackageBroken;
}

}  // namespace packer
