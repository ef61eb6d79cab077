// A delta against an old file larger than 4 GiB: every seek in the old
// file, the target and the package is a 64-bit position, on Windows too,
// where the C library's long has 32 bits. The old file is sparse: what a
// copy reads stands at offsets past 2 and 4 GiB among holes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "applier/rebuild_from_delta.h"
#include "applier_test_fixture.h"
#include "delta_test_records.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace applier_test {
namespace {

using delta_test::Contents;
using delta_test::CrcOf;
using delta_test::InstructionsOf;
using delta_test::StreamOf;

constexpr std::uint64_t kGib = std::uint64_t{1} << 30;

// Writes `bytes` at `offset` of `file`, past its end if need be.
void WriteAt(std::FILE* file, std::uint64_t offset, const Bytes& bytes) {
  ASSERT_TRUE(platform::SeekTo(file, offset));
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
}

TEST(DeltaPastFourGib, CopiesFromPastTwoAndFourGibRebuildTheFile) {
  const std::uint64_t pastTwo = 2 * kGib + 12345;
  const std::uint64_t pastFour = 4 * kGib + 678;
  const std::uint64_t oldSize = 5 * kGib;
  const Bytes nearTwo = {'t', 'w', 'o', '-', 'g', 'i', 'b'};
  const Bytes nearFour = {'f', 'o', 'u', 'r', '-', 'g', 'i', 'b', '!'};

  platform::UniqueFile oldFile(std::tmpfile());
  ASSERT_TRUE(oldFile);
  ASSERT_TRUE(platform::TruncateFile(oldFile.get(), oldSize));
  WriteAt(oldFile.get(), pastTwo, nearTwo);
  WriteAt(oldFile.get(), pastFour, nearFour);
  ASSERT_EQ(std::fflush(oldFile.get()), 0);

  // Seek to the bytes past 4 GiB and copy them, insert two bytes, then
  // seek back below 4 GiB and copy those; each copied byte gains 1.
  const std::int64_t back = static_cast<std::int64_t>(pastTwo) - static_cast<std::int64_t>(pastFour + nearFour.size());
  const delta_test::Instructions instructions = InstructionsOf({{0, 0, static_cast<std::int64_t>(pastFour)},
                                                                {nearFour.size(), 2, back},
                                                                {nearTwo.size(), 0, 0}});
  Bytes expected;
  for (const unsigned char byte : nearFour) expected.push_back(static_cast<unsigned char>(byte + 1));
  expected.insert(expected.end(), {'i', 'i'});
  for (const unsigned char byte : nearTwo) expected.push_back(static_cast<unsigned char>(byte + 1));

  package::RecordHead head;
  const platform::UniqueFile package = StreamOf(
      delta_test::DeltaRecord(L".\\big.pak", {oldSize, 0}, {expected.size(), CrcOf(expected)}, instructions));
  ASSERT_EQ(package::ReadRecordHead(package.get(), head), package::RecordKind::kDelta);
  platform::UniqueFile output(std::tmpfile());
  ASSERT_TRUE(output);
  EXPECT_EQ(applier::RebuildFromDelta(package.get(), head, oldFile.get(), output.get()),
            applier::RebuildResult::kRebuilt);
  ASSERT_EQ(std::fflush(output.get()), 0);
  EXPECT_EQ(Contents(output.get()), expected);
}

}  // namespace
}  // namespace applier_test
