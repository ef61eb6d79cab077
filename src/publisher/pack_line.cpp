// The pack's terminal line, taken away for each trace line and drawn again
// below it.
#include "publisher/pack_line.h"

#include "packer/append_tree.h"

namespace publisher {

void PackLine::Begin(const std::wstring& root) {
  const packer::TreeSize size = packer::MeasureTree(root);
  meter_.emplace(err_, true, size.files, size.bytes);
}

void PackLine::FileWritten(std::uint64_t bytes) {
  if (meter_) meter_->FileDone(bytes);
}

void PackLine::BeforeTrace() {
  if (meter_) meter_->Clear();
}

void PackLine::AfterTrace() {
  if (meter_) meter_->Restore();
}

}  // namespace publisher
