// Packing one file after the other, straight into the package.
#include "packer/sequential_record_sink.h"

#include "app/globals.h"
#include "packer/pack_observer.h"
#include "platform/file_position.h"

namespace packer {

SequentialRecordSink::SequentialRecordSink(std::FILE* package)
    : stream_(package), output_(package), package_(platform::IdentityOfStream(package)) {}

bool SequentialRecordSink::Add(const std::wstring& sourcePath) {
  // The record's bytes are told by the stream's position, asked only when
  // someone observes the pack.
  const bool observed = CurrentPackObserver() != nullptr;
  const std::optional<std::uint64_t> start = observed ? platform::PositionOf(stream_) : std::nullopt;
  const RecordOutcome outcome = WriteFileRecordTo(output_, g_sourceRoot, sourcePath, package_);
  if (outcome.result == RecordResult::kSkipped) NoteLeftOut(sourcePath, outcome.why);
  const std::optional<std::uint64_t> end = observed ? platform::PositionOf(stream_) : std::nullopt;
  if (outcome.result == RecordResult::kWritten && start && end) NoteWritten(outcome.fileBytes, *end - *start);
  return outcome.result != RecordResult::kPackageBroken;
}

}  // namespace packer
