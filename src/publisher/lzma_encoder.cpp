// The LZMA SDK's encoder fed through its C interfaces: input pulled from a
// ByteSource (its CRC-32 and count kept on the way), output appended to the
// spill file.
#include "publisher/lzma_encoder.h"

#include <LzmaEnc.h>

#include <algorithm>
#include <cstdlib>

#include "package/crc32.h"

namespace publisher {
namespace {

// The encoder's strength: its normal mode with a binary tree, and longer
// matches sought than its default, which the patches' text and media
// deltas repay.
constexpr int kLevel = 7;
// The encoder never asks for less than this dictionary.
constexpr std::uint32_t kSmallestDictionary = 4096;

// Zeroed: the SDK's match finder compares its previous table sizes before
// it has ever set them. The outcome never depends on them (no table exists
// yet), but the read is of memory nothing wrote; zeroed, it is defined.
void* Allocate(void*, std::size_t size) { return std::calloc(1, size); }
void Release(void*, void* address) { std::free(address); }
ISzAlloc allocator = {Allocate, Release};

// The SDK's streams are C structs of function pointers, each passed back
// its own address: the adapters begin with them.
struct Input {
  ISeqInStream stream;
  ByteSource* source;
  std::uint64_t size;
  std::uint32_t crc;
  bool failed;
};

SRes ReadInput(void* self, void* bytes, std::size_t* count) {
  Input& input = *static_cast<Input*>(self);
  auto* out = static_cast<unsigned char*>(bytes);
  if (!input.source->Read(out, *count)) {
    input.failed = true;
    return SZ_ERROR_READ;
  }
  input.size += *count;
  input.crc = package::Crc32(input.crc, out, *count);
  return SZ_OK;
}

struct Output {
  ISeqOutStream stream;
  platform::SpillFile* spill;
  std::uint64_t size;
};

std::size_t WriteOutput(void* self, const void* bytes, std::size_t count) {
  Output& output = *static_cast<Output*>(self);
  if (!output.spill->Append(static_cast<const unsigned char*>(bytes), count)) return 0;
  output.size += count;
  return count;
}

// Ends the encoder whichever way the encoding went.
struct EncoderHandle {
  CLzmaEncHandle handle = LzmaEnc_Create(&allocator);
  ~EncoderHandle() {
    if (handle != nullptr) LzmaEnc_Destroy(handle, &allocator, &allocator);
  }
};

}  // namespace

std::optional<LzmaEncoded> EncodeLzma(ByteSource& source, std::uint64_t size, platform::SpillFile& spill,
                                      std::uint64_t& spillSize, std::uint32_t largestDictionary) {
  EncoderHandle encoder;
  if (encoder.handle == nullptr) return std::nullopt;
  CLzmaEncProps properties;
  LzmaEncProps_Init(&properties);
  properties.level = kLevel;
  properties.dictSize = static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(size, kSmallestDictionary, largestDictionary));
  properties.writeEndMark = 1;
  properties.numThreads = 1;
  LzmaEncoded encoded;
  SizeT written = package::kLzmaPropertiesSize;
  if (LzmaEnc_SetProps(encoder.handle, &properties) != SZ_OK ||
      LzmaEnc_WriteProperties(encoder.handle, encoded.head.data(), &written) != SZ_OK ||
      written != package::kLzmaPropertiesSize) {
    return std::nullopt;
  }
  Input input{{ReadInput}, &source, 0, 0, false};
  Output output{{WriteOutput}, &spill, 0};
  encoded.offset = spillSize;
  const SRes result = LzmaEnc_Encode(encoder.handle, &output.stream, &input.stream, nullptr, &allocator, &allocator);
  // What was appended stays in the spill file, whatever came of it.
  spillSize += output.size;
  if (result != SZ_OK || input.failed || input.size != size) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    encoded.head[package::kLzmaPropertiesSize + i] = static_cast<unsigned char>(input.crc >> (8 * i));
  }
  encoded.dataLength = output.size;
  return encoded;
}

}  // namespace publisher
