// Checking the old file that a delta or a removal names.
#include "applier/base_file.h"

#include <optional>

#include "applier/rebuild_from_delta.h"
#include "platform/platform.h"

namespace applier {
namespace {

// Fills the kind and the two values but leaves `fault.path` alone for the caller, and returns
// kDiffers so that a caller can return it directly; kinds that carry no numbers keep zero for
// both.
BaseState Differs(UpdateFault& fault, FaultKind kind, std::uint64_t expected = 0, std::uint64_t found = 0) {
  fault.kind = kind;
  fault.expected = expected;
  fault.found = found;
  return BaseState::kDiffers;
}

}  // namespace

BaseState LookAtBaseFile(const platform::HeldFolder& folder, const std::wstring& name, UpdateFault& fault) {
  // The name itself is looked at, not what a link leads to.
  const std::optional<platform::NameInfo> info = folder.LookAt(name);
  if (!info) return BaseState::kMissing;
  if (info->kind != platform::NameKind::kFile) return Differs(fault, FaultKind::kBaseNotAFile);
  return BaseState::kMatches;
}

BaseState OpenBaseFile(const platform::HeldFolder& folder, const std::wstring& name, std::uint64_t expectedSize,
                       UpdateFault& fault, platform::UniqueFile& opened) {
  // The open takes a plain file alone, never a link; only when it fails is
  // the name looked at, to tell why.
  platform::UniqueFile file(folder.OpenForReading(name));
  if (!file) {
    // The open failed, so the look tells why: kMissing or kBaseNotAFile pass through unchanged,
    // and a plain file that still would not open counts as unreadable.
    const BaseState look = LookAtBaseFile(folder, name, fault);
    return look == BaseState::kMatches ? Differs(fault, FaultKind::kBaseUnreadable) : look;
  }
  const std::optional<std::uint64_t> size = platform::SizeOfStream(file.get());
  if (!size) return Differs(fault, FaultKind::kBaseUnreadable);
  // The size costs no read, so it is checked before any byte is read; for example, expecting 1000
  // bytes and finding 998 gives kBaseSizeDiffers with 1000 and 998.
  if (*size != expectedSize) return Differs(fault, FaultKind::kBaseSizeDiffers, expectedSize, *size);
  // `opened` is set only on a match; on every other outcome it keeps whatever it held before.
  opened = std::move(file);
  return BaseState::kMatches;
}

BaseState CheckBaseFile(const platform::HeldFolder& folder, const std::wstring& name,
                        const package::FileCheck& expected, UpdateFault& fault, platform::UniqueFile* opened) {
  platform::UniqueFile file;
  const BaseState state = OpenBaseFile(folder, name, expected.size, fault, file);
  if (state != BaseState::kMatches) return state;
  // CheckContent only ever returns kMatches or kDiffers. On a mismatch the local `file` closes
  // when it goes out of scope.
  if (CheckContent(file.get(), expected, fault) != BaseState::kMatches) return BaseState::kDiffers;
  // With no `opened`, the checked file is closed on return.
  if (opened != nullptr) *opened = std::move(file);
  return BaseState::kMatches;
}

BaseState CheckContent(std::FILE* file, const package::FileCheck& expected, UpdateFault& fault) {
  std::uint64_t found = 0;
  // `found` receives the size read for kSizeDiffers and the CRC-32 computed for kContentDiffers,
  // and those become the fault's found value.
  switch (CheckFile(file, expected, found)) {
    case BaseCheck::kMatches:
      return BaseState::kMatches;
    case BaseCheck::kSizeDiffers:
      return Differs(fault, FaultKind::kBaseSizeDiffers, expected.size, found);
    case BaseCheck::kContentDiffers:
      return Differs(fault, FaultKind::kBaseContentDiffers, expected.crc, found);
    // An unreadable file, like any value not listed above, falls through to the final return.
    case BaseCheck::kUnreadable:
      break;
  }
  return Differs(fault, FaultKind::kBaseUnreadable);
}

}  // namespace applier
