// The update's faults in words. Numbers are formatted here by hand: the
// Windows program carries no printf of its own (see src/app), and this text
// is all it needs one for.
#include "applier/update_fault.h"

#include "package/side_file_names.h"

namespace applier {
namespace {

// Builds the digits least significant first, inserting each at the front; the do-while yields "0"
// for zero, e.g. 1200 inserts 0, 0, 2, 1 to read "1200".
std::wstring Decimal(std::uint64_t value) {
  std::wstring digits;
  do {
    digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

// A CRC-32 as eight lowercase hexadecimal digits, as `crc32` prints it.
std::wstring Hex32(std::uint64_t value) {
  std::wstring digits(8, L'0');
  // Fills from the last digit backwards, four bits per step, so bits above the low 32 are dropped
  // and unused leading digits stay '0', e.g. 0x1A gives "0000001a".
  for (int i = 7; i >= 0; --i, value >>= 4) digits[static_cast<std::size_t>(i)] = L"0123456789abcdef"[value & 0xF];
  return digits;
}

// Singular only for exactly one, so 0 reads "0 bytes" and 1 reads "1 byte".
std::wstring Bytes(std::uint64_t size) { return Decimal(size) + (size == 1 ? L" byte" : L" bytes"); }

}  // namespace

// Most kinds yield the stored path followed by a reason; kNone gives an empty string, and
// kCannotCommit, kLocked and kCancelled return a whole sentence without any path.
std::wstring DescribeUpdateFault(const UpdateFault& fault) {
  // Shared by both base mismatches, which then append what was found against what was expected.
  const std::wstring notTheBase = L": not the file this patch was made from: ";
  std::wstring reason;
  switch (fault.kind) {
    case FaultKind::kNone:
      return std::wstring();
    case FaultKind::kBadRecord:
      reason = L": the patch's record cannot be read or names a path outside the game's folder";
      break;
    case FaultKind::kBaseMissing:
      reason = L": missing; the patch rebuilds it from the file it was made from";
      break;
    case FaultKind::kBaseNotAFile:
      reason = L": a folder or a link, not the file this patch was made from";
      break;
    case FaultKind::kBaseSizeDiffers:
      // Here expected and found are sizes, e.g. found 1200 and expected 1234 give ": not the file
      // this patch was made from: 1200 bytes, not 1234 bytes".
      reason = notTheBase + Bytes(fault.found) + L", not " + Bytes(fault.expected);
      break;
    case FaultKind::kBaseContentDiffers:
      reason = notTheBase + L"its CRC-32 is " + Hex32(fault.found) + L", not " + Hex32(fault.expected);
      break;
    case FaultKind::kBaseUnreadable:
      reason = L": cannot be read";
      break;
    case FaultKind::kBadDelta:
      reason = L": the patch's delta is damaged or out of bounds";
      break;
    case FaultKind::kResultDiffers:
      reason = L": the file rebuilt has the CRC-32 " + Hex32(fault.found) + L", not " + Hex32(fault.expected);
      break;
    case FaultKind::kCannotStage:
      reason = L": cannot be replaced or written (a folder or a read-only file in the way, a file in use, a full disk)";
      break;
    case FaultKind::kDamagedStream:
      reason = L": the patch is damaged: its stream of this file does not inflate or fails its check";
      break;
    case FaultKind::kCannotCommit:
      return L"the update could not move the files into place and was undone";
    case FaultKind::kLocked:
      return L"another update of the game's folder is running";
    case FaultKind::kCancelled:
      return L"the update was cancelled and undone";
    case FaultKind::kCannotRecover:
      // With no path there is nothing to name, so the sentence stands alone instead of falling
      // through to the path-prefixed form.
      if (fault.path.empty()) return L"an earlier update that was cut off cannot be finished or undone";
      // An unreadable journal gets its own advice; any other path is treated as a file standing in
      // the way of finishing or undoing.
      if (fault.path == package::kJournalFileName) {
        reason = L": the journal of an earlier update that was cut off cannot be read (another version's?); "
                 L"run that version's patch, or restore the game's folder and delete it";
      } else {
        reason = L": an earlier update that was cut off cannot be finished or undone while this file is there; "
                 L"move it out of the game's folder (or back where it belongs) and run the patch again";
      }
      break;
    case FaultKind::kMatchesNoRelease:
      reason = L": not the file of any of the releases this patch was made from";
      break;
    case FaultKind::kThroughLink:
      reason = L": a folder on its way is a link, which would lead out of the game's folder";
      break;
  }
  // The path is joined exactly as stored in the record.
  return fault.path + reason;
}

}  // namespace applier
