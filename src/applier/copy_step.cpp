// Staging a copy: the base's bytes into the partial file, checked as they
// pass.
#include "applier/copy_step.h"

#include "applier/step.h"
#include "package/file_check.h"
#include "platform/file_position.h"

namespace applier::copy_step {

UpdateFault CopyIntoPartial(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& check,
                            std::FILE* base, std::FILE* partial) {
  UpdateFault fault;
  fault.path = basePath;
  package::FileCheckSum sum;
  // The stream need not stand at its start, so it is rewound first. A failed seek skips the loop
  // and is reported as kBaseUnreadable, but `partial` is still closed.
  bool read = platform::SeekTo(base, 0);
  bool written = true;
  unsigned char chunk[64 * 1024];
  // Only a short read ends the loop, and ferror then tells end of file from a failure. For
  // example, a 150 KiB base is read as 64, 64 and 22 KiB; a base of exactly 128 KiB ends on a read
  // of zero bytes, whose write of zero also succeeds.
  while (read && written) {
    const std::size_t count = std::fread(chunk, 1, sizeof chunk, base);
    // The bytes are summed before the write, so the check covers every byte read even when the
    // write falls short.
    sum.Add(chunk, count);
    written = std::fwrite(chunk, 1, count, partial) == count;
    if (count < sizeof chunk) {
      read = std::ferror(base) == 0;
      break;
    }
  }
  // Written out and closed whatever happened, which releases it.
  written = CloseWritten(partial) && written;
  // Faults are ranked in order: an unreadable base, then a failed write, then the size, and only
  // then the CRC-32.
  if (!read) {
    fault.kind = FaultKind::kBaseUnreadable;
  } else if (!written) {
    fault = UpdateFault{FaultKind::kCannotStage, path, 0, 0};
  } else if (sum.check().size != check.size) {
    fault = UpdateFault{FaultKind::kBaseSizeDiffers, basePath, check.size, sum.check().size};
  } else if (sum.check().crc != check.crc) {
    fault = UpdateFault{FaultKind::kBaseContentDiffers, basePath, check.crc, sum.check().crc};
  }
  return fault;
}


bool StageCopy(StagingContext& context, const package::RecordHead& head) {
  FromBase staged = CheckFromBase(context, nullptr, head, package::RecordKind::kCopy);
  if (!staged.ok || staged.done) return staged.ok;
  staged.step.kind = StepKind::kCopy;
  // The identity of the open, size-checked base is what ChooseMoves compares with a removal's
  // `old`. No content is read here.
  staged.step.old = platform::IdentityOfStream(staged.base.base.get());
  if (!staged.step.old) return context.Fail(FaultKind::kBaseUnreadable, head.basePath);
  return context.List(staged.step, head.path, head.basePath);
}

bool CopyWaitingBase(StagingContext& context, Step& step) {
  const std::wstring basePath = context.steps.SourcePathOf(step);
  const platform::UniqueFile base = context.Reopen(step, basePath);
  if (!base) return false;
  platform::UniqueFile partial = context.CreatePartial(step);
  if (!partial) return false;
  // `partial.release()` hands the stream to CopyIntoPartial, which closes it whatever happens.
  const UpdateFault fault =
      CopyIntoPartial(context.steps.PackagePathOf(step), basePath, step.content, base.get(), partial.release());
  if (fault.kind != FaultKind::kNone) return context.Fail(fault);
  // The step is marked staged only when the copy matched both its size and its CRC-32.
  step.state = StepState::kStaged;
  return true;
}

}  // namespace applier::copy_step
