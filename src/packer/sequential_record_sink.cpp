// Packing one file after the other, straight into the package.
#include "packer/sequential_record_sink.h"

#include "app/globals.h"

namespace packer {
namespace {

// Counts the bytes of one record on their way to the package.
class CountedOutput final : public RecordOutput {
 public:
  explicit CountedOutput(RecordOutput& output) : output_(output) {}
  bool Write(const void* bytes, std::size_t count) override {
    written += count;
    return output_.Write(bytes, count);
  }
  std::uint64_t written = 0;

 private:
  RecordOutput& output_;
};

}  // namespace

SequentialRecordSink::SequentialRecordSink(std::FILE* package)
    : output_(package), package_(platform::IdentityOfStream(package)) {}

bool SequentialRecordSink::Add(const std::wstring& sourcePath) {
  CountedOutput output(output_);
  const RecordOutcome outcome = WriteFileRecordTo(output, g_sourceRoot, sourcePath, package_);
  if (outcome.result == RecordResult::kSkipped) NoteLeftOut(sourcePath, outcome.why);
  if (outcome.result == RecordResult::kWritten) NoteWritten(outcome.fileBytes, output.written);
  return outcome.result != RecordResult::kPackageBroken;
}

}  // namespace packer
