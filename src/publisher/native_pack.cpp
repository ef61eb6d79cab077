// The native pack's terminal line.
#include "publisher/native_pack.h"

#include "packer/measure_tree.h"

namespace publisher {

void NativePack::Begin(const std::wstring& root) {
  // When the line is not shown, meter_ stays empty, so each call below does nothing.
  if (!shown_) return;
  const packer::TreeSize size = packer::MeasureTree(root);
  meter_.emplace(err_, true, size.files, size.bytes);
}

void NativePack::RecordWritten(std::uint64_t fileBytes) {
  if (meter_) meter_->FileDone(fileBytes);
}

void NativePack::BeforeTrace() {
  // Takes the line away so a trace line prints in its place; AfterTrace then draws it again below.
  if (meter_) meter_->Clear();
}

void NativePack::AfterTrace() {
  if (meter_) meter_->Restore();
}

void NativePack::End() { meter_.reset(); }

}  // namespace publisher
