// Block reads of an old file at any 64-bit offset.
#include "delta/old_file_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/file_position.h"

namespace delta {

// The checks run in order, so `size_ - offset` is only computed once `offset <= size_` holds, and
// testing `count` against the room left avoids overflowing `offset + count`. Any failure sets
// `failed_`, and nothing here clears it.
bool OldFileReader::Read(std::uint64_t offset, std::size_t count, unsigned char* out) {
  const bool read = offset <= size_ && count <= size_ - offset && platform::SeekTo(old_, offset) &&
                    std::fread(out, 1, count, old_) == count;
  if (!read) failed_ = true;
  return read;
}

std::uint64_t OldFileReader::CommonForward(std::uint64_t offset, const unsigned char* bytes, std::uint64_t limit) {
  // An offset past the end leaves a limit of 0, so the loop never runs and the result is 0.
  limit = std::min(limit, offset <= size_ ? size_ - offset : 0);
  std::uint64_t common = 0;
  // Block lengths go 256, 512, 1024 and so on, doubling up to kBlock (64 KiB) and staying there. A
  // short match therefore costs one small read.
  for (std::size_t block = kFirstBlock; common < limit; block = std::min(kBlock, 2 * block)) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(block, limit - common));
    // On a read error, the bytes already matched are still returned, and `failed()` reports the
    // error.
    if (!Read(offset + common, step, block_.data())) return common;
    const auto mismatch = std::mismatch(block_.data(), block_.data() + step, bytes + common);
    common += static_cast<std::uint64_t>(mismatch.first - block_.data());
    // A mismatch inside the block ends the common run. Only a fully equal block goes on to the
    // next one.
    if (mismatch.first != block_.data() + step) break;
  }
  return common;
}

std::uint64_t OldFileReader::CommonBackward(std::uint64_t end, const unsigned char* bytesEnd, std::uint64_t limit) {
  // Going backward, at most `end` bytes lie before `end`, and never more than the file's size.
  limit = std::min(limit, std::min(end, size_));
  std::uint64_t common = 0;
  for (std::size_t block = kFirstBlock; common < limit; block = std::min(kBlock, 2 * block)) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(block, limit - common));
    // Reads the block that ends where the common run so far begins, at `end - common`.
    if (!Read(end - common - step, step, block_.data())) return common;
    std::size_t equal = 0;
    while (equal < step && block_[step - 1 - equal] == *(bytesEnd - common - 1 - equal)) ++equal;
    common += equal;
    if (equal != step) break;
  }
  return common;
}

std::uint64_t OldFileReader::AgreeingForward(std::uint64_t offset, const unsigned char* bytes, std::uint64_t limit) {
  return Agreeing(offset, bytes, std::min(limit, offset <= size_ ? size_ - offset : 0), 1);
}

std::uint64_t OldFileReader::AgreeingBackward(std::uint64_t end, const unsigned char* bytesEnd, std::uint64_t limit) {
  return Agreeing(end, bytesEnd, std::min(limit, std::min(end, size_)), -1);
}

std::uint64_t OldFileReader::Agreeing(std::uint64_t at, const unsigned char* bytes, std::uint64_t limit, int step) {
  // The score goes up one for each agreeing byte and down one for each differing byte. For agree,
  // agree, differ, agree, the scores are 1, 2, 1, 2. `best` stays 2 because only a strictly higher
  // score moves it.
  std::int64_t score = 0;  // agreeing bytes minus the others so far
  std::int64_t bestScore = 0;
  std::uint64_t best = 0;
  std::size_t block = kFirstBlock;
  // The give-up test appears in both loops, so stopping inside a block also ends the outer loop.
  // The search stops once the score falls kGiveUp (256) below its best.
  for (std::uint64_t done = 0; done < limit && score > bestScore - kGiveUp; block = std::min(kBlock, 2 * block)) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(block, limit - done));
    // Backward, each block ends where the bytes done so far begin, at `at - done`.
    const std::uint64_t from = step > 0 ? at + done : at - done - count;
    if (!Read(from, count, block_.data())) return best;
    for (std::size_t i = 0; i < count && score > bestScore - kGiveUp; ++i, ++done) {
      // Backward, index i of the block pairs with the byte `done + 1` places before `bytes`, both
      // counted from the end.
      const bool agrees = step > 0 ? block_[i] == bytes[done] : block_[count - 1 - i] == *(bytes - done - 1);
      score += agrees ? 1 : -1;
      if (score > bestScore) {
        bestScore = score;
        // `best` counts the bytes taken up to and including the byte that set the highest score.
        best = done + 1;
      }
    }
  }
  return best;
}

}  // namespace delta
