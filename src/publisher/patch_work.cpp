// Reading back each record's head as --diff appends it, for the summary.
#include "publisher/patch_work.h"

#include "package/record_reader.h"
#include "packer/package_output.h"
#include "platform/file_position.h"
#include "platform/platform.h"

namespace publisher {

PatchWork::PatchWork(std::FILE* target, std::wstring targetPath, std::uint64_t start)
    : target_(target), targetPath_(std::move(targetPath)), recordStart_(start) {}

bool PatchWork::StepDelivered(std::uint64_t newBytes) {
  const std::optional<std::uint64_t> end = platform::PositionOf(target_);
  if (!end) return false;
  if (*end == recordStart_) return true;  // a step that leaves nothing in the patch
  // The record's head is in the file once the appending stream is flushed;
  // one flush a record costs no more than the writes it ends.
  if (std::fflush(target_) != 0) return false;
  if (!reader_) reader_.reset(platform::OpenFile(targetPath_, "rb"));
  package::RecordHead head;
  if (!reader_ || !platform::SeekTo(reader_.get(), recordStart_)) return false;
  const package::RecordKind kind = package::ReadRecordHead(reader_.get(), head);
  records_.push_back(package::RecordWork{package::WorkOf(kind, head, newBytes),
                                         static_cast<std::uint32_t>(*end - recordStart_)});
  recordStart_ = *end;
  return true;
}

bool PatchWork::Write() {
  const std::uint64_t size = records_.empty() ? 0 : package::WorkSummarySize(records_.size());
  return packer::CarrierHasRoomFor(target_, size) && package::WriteWorkSummary(target_, records_);
}

}  // namespace publisher
