// CRC-32 (the polynomial of zlib, PNG and zip, reflected, with the value
// inverted before and after), as every size-and-CRC check of a file and
// every journal entry computes it. On a processor with carry-less
// multiplication the bulk of a buffer is folded 64 bytes a step; elsewhere,
// and for the few bytes at either end, zlib's tables do the work. Both give
// the same value; which one runs is chosen once, at the first call.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

// The CRC-32 of `size` bytes at `bytes` continued from `crc`, the CRC-32 of
// what came before them (0 for nothing): the value zlib's crc32(crc, bytes,
// size) gives, for any size.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size);

// Whether Crc32 folds with carry-less multiplication on this processor.
bool Crc32UsesCarrylessMultiplication();

}  // namespace package
