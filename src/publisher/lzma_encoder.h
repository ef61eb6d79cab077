// Encoding a stream of an indexed patch as LZMA (layout.h's LzmaStream),
// with the LZMA SDK's encoder built from Debian's lzma-dev: the same
// encoder, and so the same bytes, in the native and the Windows tools.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "package/layout.h"
#include "platform/spill_file.h"

namespace publisher {

// Bytes handed to the encoder as it asks for them.
class ByteSource {
 public:
  // Gives up to `count` bytes, setting `count` to those given (0 at the
  // end). False on a failure.
  virtual bool Read(unsigned char* bytes, std::size_t& count) = 0;

 protected:
  ~ByteSource() = default;
};

// An LZMA stream encoded and waiting to be written: its head here, its data
// in a spill file.
struct LzmaEncoded {
  std::array<unsigned char, package::kLzmaHeadSize> head{};
  std::uint64_t offset = 0;  // of the data in the spill file
  std::uint64_t dataLength = 0;
  std::uint64_t length() const { return head.size() + dataLength; }
};

// Encodes the `size` bytes that `source` gives, appending the data to
// `spill`, which holds `spillSize` bytes before (and then more), with a dictionary no larger than the stream or
// package::kLargestLzmaDictionary. Nothing when the source fails or gives
// other than `size` bytes, or the spill file cannot take the data.
std::optional<LzmaEncoded> EncodeLzma(ByteSource& source, std::uint64_t size, platform::SpillFile& spill,
                                      std::uint64_t& spillSize,
                                      std::uint32_t largestDictionary = package::kLargestLzmaDictionary);

}  // namespace publisher
