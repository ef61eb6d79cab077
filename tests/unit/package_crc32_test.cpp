// CRC-32 gives zlib's value for every length and alignment, whichever path
// the processor takes, and continues across pieces as zlib's does.
#include "package/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> RandomBytes(std::size_t size) {
  std::mt19937 random(20261213);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

std::uint32_t ZlibCrc(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(size)));
}

TEST(Crc32, GivesZlibsValueForEveryLengthAlignmentAndStart) {
  const std::vector<unsigned char> bytes = RandomBytes(70'000);
  // Around the folding's thresholds (16-byte blocks, four at once, the
  // smallest size folded) and well past them.
  const std::size_t sizes[] = {0, 1, 15, 16, 63, 64, 65, 255, 256, 257, 271, 319, 320, 1000, 4099, 65'536, 69'000};
  for (const std::size_t size : sizes) {
    for (const std::size_t offset : {0, 1, 7, 15}) {
      for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x1234ABCDu}) {
        SCOPED_TRACE("size " + std::to_string(size) + ", offset " + std::to_string(offset) + ", start " +
                     std::to_string(start));
        EXPECT_EQ(package::Crc32(start, bytes.data() + offset, size), ZlibCrc(start, bytes.data() + offset, size));
      }
    }
  }
}

TEST(Crc32, ContinuesAcrossPiecesAsOneBufferDoes) {
  const std::vector<unsigned char> bytes = RandomBytes(10'000);
  const std::uint32_t whole = ZlibCrc(0, bytes.data(), bytes.size());
  for (const std::size_t split : {0, 3, 300, 4'096, 9'999}) {
    SCOPED_TRACE("split at " + std::to_string(split));
    const std::uint32_t first = package::Crc32(0, bytes.data(), split);
    EXPECT_EQ(package::Crc32(first, bytes.data() + split, bytes.size() - split), whole);
  }
}

}  // namespace
