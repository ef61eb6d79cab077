// Package trailer writing and locating.
#include "package/trailer.h"

#include <optional>

#include "package/fields.h"
#include "package/layout.h"
#include "package/signed_carrier.h"
#include "platform/file_position.h"

namespace package {
namespace {

// Locates the package whose trailer ends at `end`: kNoPackage when the 8
// bytes before `end` do not begin with "feof".
LocateResult LocateBefore(std::FILE* carrier, std::uint64_t end, PackageBounds& bounds) {
  if (end < kTrailerSize) return LocateResult::kNoPackage;
  RecordTag tag;
  std::uint32_t payloadLength = 0;
  if (!platform::SeekTo(carrier, end - kTrailerSize) ||
      !ReadTag(carrier, tag) || !TagEquals(tag, kEndTag) || !ReadU32(carrier, payloadLength)) {
    return LocateResult::kNoPackage;
  }
  const std::uint64_t packageSize = std::uint64_t{payloadLength} + kTrailerSize;
  if (packageSize > end) return LocateResult::kDamaged;
  if (!platform::SeekTo(carrier, end - packageSize)) return LocateResult::kDamaged;
  bounds = PackageBounds{end - packageSize, end};
  return LocateResult::kFound;
}

}  // namespace

bool WritePackageTrailer(std::FILE* carrier, std::uint32_t payloadLength) {
  return WriteTag(carrier, kEndTag) && WriteU32(carrier, payloadLength);
}

LocateResult LocatePackage(std::FILE* carrier) {
  PackageBounds unused;
  return LocatePackage(carrier, unused);
}

LocateResult LocatePackage(std::FILE* carrier, PackageBounds& bounds) {
  const std::optional<std::uint64_t> size =
      platform::SeekToEnd(carrier) ? platform::PositionOf(carrier) : std::nullopt;
  if (!size) return LocateResult::kNoPackage;
  if (*size >= kMaxCarrierSize) return LocateResult::kTooLarge;
  const LocateResult atEnd = LocateBefore(carrier, *size, bounds);
  if (atEnd != LocateResult::kNoPackage) return atEnd;
  // A signed carrier ends in its signature, which stands after the package.
  const std::optional<std::uint64_t> signedEnd = SignedPackageEnd(carrier, *size);
  return signedEnd ? LocateBefore(carrier, *signedEnd, bounds) : LocateResult::kNoPackage;
}

}  // namespace package
