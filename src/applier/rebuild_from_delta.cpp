// The delta decoder of apply mode: the package layer's instruction reader
// checks every triple; this side reads the old file where a copy points and
// writes the new file, keeping the CRC-32 of what it wrote.
#include "applier/rebuild_from_delta.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "applier/staging_progress.h"
#include "package/delta_instructions.h"
#include "package/file_check.h"
#include "package/layout.h"
#include "platform/file_position.h"
#include "platform/kernel_copy.h"

namespace applier {
namespace {

// How much of the old file is read at once, and of the new file written at
// once. The instructions come in pieces of StreamChunkSize bytes; handed on
// one by one, they cost a C library call per piece, a system call per few
// KiB and a CRC-32 call per piece.
constexpr std::size_t kOldBlockSize = std::size_t{64} * 1024;
constexpr std::size_t kNewBlockSize = std::size_t{64} * 1024;
// An unchanged run at least this long is copied within the system, at
// most a piece at a time between looks at the progress and the cancel.
constexpr std::uint64_t kShortestKernelCopy = std::uint64_t{1} << 20;
constexpr std::uint64_t kKernelCopyPiece = std::uint64_t{16} << 20;

// out[i] = old[i] + differences[i], each byte modulo 256, eight bytes at a
// time: the bytes' high bits are added apart, so that no carry crosses
// into the next byte. A byte at a time took as long as the CRC-32.
void AddDifferences(unsigned char* out, const unsigned char* old, const unsigned char* differences,
                    std::size_t count) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, old + i, 8);
    std::memcpy(&b, differences + i, 8);
    const std::uint64_t sum = ((a & ~kHighBits) + (b & ~kHighBits)) ^ ((a ^ b) & kHighBits);
    std::memcpy(out + i, &sum, 8);
  }
  for (; i < count; ++i) out[i] = static_cast<unsigned char>(old[i] + differences[i]);
}

class FileTarget final : public package::DeltaTarget {
 public:
  FileTarget(std::FILE* package, std::FILE* oldFile, std::FILE* output)
      : progress_(package), oldFile_(oldFile), output_(output) {}

  bool Copy(std::uint64_t oldOffset, const unsigned char* differences, std::size_t count) override {
    return progress_.Continue() ? CopyFromOld(oldOffset, differences, count) : Failed(RebuildResult::kWriteFailed);
  }

  // Unchanged runs come whole, perhaps the whole file: the progress is told
  // between blocks. A long one is copied within the system where it can,
  // its bytes checked as they stand in the old file.
  bool CopyUnchanged(std::uint64_t oldOffset, std::uint64_t count) override {
    while (count >= kShortestKernelCopy && kernelCopies_) {
      if (!progress_.Continue() || !Flush()) return Failed(RebuildResult::kWriteFailed);
      const std::uint64_t piece = std::min(count, kKernelCopyPiece);
      switch (platform::CopyWithinSystem(oldFile_, oldOffset, output_, piece, &FileTarget::Seen, this)) {
        case platform::KernelCopy::kCopied:
          oldOffset += piece;
          count -= piece;
          break;
        case platform::KernelCopy::kUnavailable:
          kernelCopies_ = false;
          break;
        case platform::KernelCopy::kFailed:
          return Failed(RebuildResult::kWriteFailed);
      }
    }
    while (count > 0) {
      if (!progress_.Continue()) return Failed(RebuildResult::kWriteFailed);
      const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count, kNewBlockSize));
      if (!CopyFromOld(oldOffset, nullptr, step)) return false;
      oldOffset += step;
      count -= step;
    }
    return true;
  }

  bool Insert(const unsigned char* bytes, std::size_t count) override {
    if (!progress_.Continue()) return Failed(RebuildResult::kWriteFailed);
    while (count > 0) {
      if (!MakeRoom()) return false;
      const std::size_t step = std::min(count, new_.size() - newCount_);
      std::memcpy(new_.data() + newCount_, bytes, step);
      newCount_ += step;
      bytes += step;
      count -= step;
    }
    return true;
  }

  // Writes out what is built and not yet written; false on a write error.
  bool Flush() {
    written_.Add(new_.data(), newCount_);
    const bool written = std::fwrite(new_.data(), 1, newCount_, output_) == newCount_;
    newCount_ = 0;
    return written || Failed(RebuildResult::kWriteFailed);
  }

  std::uint32_t crc() const { return written_.check().crc; }
  RebuildResult failure() const { return failure_; }

 private:
  bool Failed(RebuildResult failure) {
    failure_ = failure;
    return false;
  }

  // Makes old[offset] one of the block's bytes: a copy that goes on where
  // the last one ended, as most do, needs neither a read nor a seek until
  // the block is used up.
  bool ReadOldAt(std::uint64_t offset) {
    if (offset >= oldStart_ && offset < oldStart_ + oldCount_) return true;
    if (offset != oldFilePosition_ && !platform::SeekTo(oldFile_, offset)) return Failed(RebuildResult::kReadFailed);
    oldStart_ = offset;
    oldCount_ = std::fread(old_.data(), 1, old_.size(), oldFile_);
    oldFilePosition_ = offset + oldCount_;
    return oldCount_ > 0 || Failed(RebuildResult::kReadFailed);
  }

  bool MakeRoom() { return newCount_ < new_.size() || Flush(); }

  static void Seen(void* target, const unsigned char* bytes, std::size_t count) {
    static_cast<FileTarget*>(target)->written_.Add(bytes, count);
  }

  // Builds `count` bytes from the old file's at `oldOffset`, each plus its
  // byte of `differences`, or unchanged when there are none.
  bool CopyFromOld(std::uint64_t oldOffset, const unsigned char* differences, std::size_t count) {
    while (count > 0) {
      if (!ReadOldAt(oldOffset) || !MakeRoom()) return false;
      const unsigned char* old = old_.data() + (oldOffset - oldStart_);
      unsigned char* out = new_.data() + newCount_;
      const std::size_t step = std::min({count, static_cast<std::size_t>(oldStart_ + oldCount_ - oldOffset),
                                         new_.size() - newCount_});
      if (differences != nullptr) {
        AddDifferences(out, old, differences, step);
        differences += step;
      } else {
        std::memcpy(out, old, step);
      }
      newCount_ += step;
      oldOffset += step;
      count -= step;
    }
    return true;
  }

  StagingProgress progress_;
  std::FILE* oldFile_;
  std::FILE* output_;
  std::vector<unsigned char> old_ = std::vector<unsigned char>(kOldBlockSize);
  std::uint64_t oldStart_ = 0;         // the old position of old_[0]
  std::size_t oldCount_ = 0;           // how many bytes old_ holds
  std::uint64_t oldFilePosition_ = 0;  // where the next read of the old file starts
  std::vector<unsigned char> new_ = std::vector<unsigned char>(kNewBlockSize);
  std::size_t newCount_ = 0;  // built, not yet written
  package::FileCheckSum written_;  // of what is written out
  RebuildResult failure_ = RebuildResult::kWriteFailed;
  bool kernelCopies_ = true;  // until the system refuses a copy between these files
};

}  // namespace

BaseCheck CheckFile(std::FILE* file, const package::FileCheck& expected, std::uint64_t& found) {
  if (!platform::SeekTo(file, 0)) return BaseCheck::kUnreadable;
  std::vector<unsigned char> bytes(kOldBlockSize);
  package::FileCheckSum sum;
  for (;;) {
    // A cancel stops the check of a large file as a failed read.
    if (!StagingGoesOn()) return BaseCheck::kUnreadable;
    const std::size_t read = std::fread(bytes.data(), 1, bytes.size(), file);
    sum.Add(bytes.data(), read);
    if (read < bytes.size()) break;
  }
  if (std::ferror(file)) return BaseCheck::kUnreadable;
  const package::FileCheck check = sum.check();
  if (check.size != expected.size) {
    found = check.size;
    return BaseCheck::kSizeDiffers;
  }
  if (check.crc != expected.crc) {
    found = check.crc;
    return BaseCheck::kContentDiffers;
  }
  return BaseCheck::kMatches;
}

RebuildResult RebuildFromDelta(std::FILE* package, const package::RecordHead& head, std::FILE* oldFile,
                               std::FILE* output, std::uint32_t* builtCrc) {
  // The old file is read from its start, so the first copy needs no seek.
  if (!platform::SeekTo(oldFile, 0)) return RebuildResult::kReadFailed;
  FileTarget target(package, oldFile, output);
  switch (package::ReadDeltaInstructions(package, head, target)) {
    case package::DeltaResult::kComplete:
      if (!target.Flush()) return target.failure();
      if (builtCrc != nullptr) *builtCrc = target.crc();
      return target.crc() == head.newFile.crc ? RebuildResult::kRebuilt : RebuildResult::kResultDiffers;
    case package::DeltaResult::kTargetFailed:
      return target.failure();
    default:
      return RebuildResult::kBadInstructions;
  }
}

}  // namespace applier
