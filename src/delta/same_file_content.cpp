// Comparing two files block by block.
#include "delta/same_file_content.h"

#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/unique_file.h"

namespace delta {

bool SameFileContent(const std::wstring& first, const std::wstring& second) {
  const platform::UniqueFile a(platform::OpenFile(first, "rb"));
  const platform::UniqueFile b(platform::OpenFile(second, "rb"));
  // If either file fails to open, the answer is false.
  if (!a || !b) return false;
  constexpr std::size_t kBlock = std::size_t{64} * 1024;
  std::vector<unsigned char> blockA(kBlock);
  std::vector<unsigned char> blockB(kBlock);
  for (;;) {
    const std::size_t readA = std::fread(blockA.data(), 1, kBlock, a.get());
    const std::size_t readB = std::fread(blockB.data(), 1, kBlock, b.get());
    // Different read counts mean the sizes differ or one read failed. Only the `readA` bytes both
    // reads filled are compared.
    if (readA != readB || std::memcmp(blockA.data(), blockB.data(), readA) != 0) return false;
    // A short read with equal counts and equal bytes ends both files together. The answer is true
    // only if neither stream had an error.
    if (readA < kBlock) return !std::ferror(a.get()) && !std::ferror(b.get());
  }
}

}  // namespace delta
