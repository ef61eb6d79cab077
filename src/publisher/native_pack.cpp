// The native pack's work summary and terminal line.
#include "publisher/native_pack.h"

#include "packer/measure_tree.h"
#include "packer/package_output.h"

namespace publisher {

void NativePack::Begin(const std::wstring& root) {
  records_.clear();
  if (!shown_) return;
  const packer::TreeSize size = packer::MeasureTree(root);
  meter_.emplace(err_, true, size.files, size.bytes);
}

void NativePack::RecordWritten(std::uint64_t fileBytes, std::uint64_t recordBytes) {
  // A record is below 4 GiB, as the whole carrier is.
  records_.push_back(package::RecordWork{fileBytes, static_cast<std::uint32_t>(recordBytes)});
  if (meter_) meter_->FileDone(fileBytes);
}

void NativePack::BeforeTrace() {
  if (meter_) meter_->Clear();
}

void NativePack::AfterTrace() {
  if (meter_) meter_->Restore();
}

bool NativePack::End(std::FILE* package, bool whole) {
  meter_.reset();
  if (!whole) return true;
  const std::uint64_t size = records_.empty() ? 0 : package::WorkSummarySize(records_.size());
  return packer::CarrierHasRoomFor(package, size) && package::WriteWorkSummary(package, records_);
}

}  // namespace publisher
