// CRC-32 by folding with carry-less multiplication where the processor has
// it, zlib's tables elsewhere.
//
// Folding: the CRC of a message is the message times x^32 modulo the
// polynomial P. Kept 128 bits at a time, a block followed by n more bits
// contributes (block * x^n) mod P, so a block can be "folded" forward onto
// the block n bits later by multiplying each of its 64-bit halves by a
// constant x^k mod P and adding the products into the later block. Four
// blocks are folded at once (n = 512) while 64 bytes remain, then the four
// onto one (n = 128), then the last 128 bits are reduced to 64, to 32, and
// by a Barrett reduction to the remainder. The bits are reflected, as the
// CRC is, so the constants are the reflected remainders shifted left by
// one (the product of two reflected 64-bit values lands one bit short).
#include "package/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define QUORVANE_CRC32_FOLDING 1
#endif

namespace package {
namespace {

// zlib's table-driven CRC, in pieces that its 32-bit length takes.
std::uint32_t TableCrc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min<std::size_t>(size, std::numeric_limits<uInt>::max());
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(piece)));
    bytes += piece;
    size -= piece;
  }
  return crc;
}

#ifdef QUORVANE_CRC32_FOLDING

// x^k mod P, reflected and shifted left by one, for the folds below: a
// fold over n bits takes x^(n + 32) for a block's first half and x^(n - 32)
// for its second.
constexpr long long kX544 = 0x154442bd4;
constexpr long long kX480 = 0x1c6e41596;
constexpr long long kX160 = 0x1751997d0;
constexpr long long kX96 = 0x0ccaa009e;
constexpr long long kX64 = 0x163cd6124;
// P reflected, and floor(x^64 / P) reflected, for the Barrett reduction.
constexpr long long kPolynomial = 0x1db710641;
constexpr long long kBarrettQuotient = 0x1f7011641;

// Folds `block` onto `next`, with the constants for its distance in
// `constants` (the one for the block's first half in the low lane).
__attribute__((target("pclmul,sse2"))) __m128i Fold(__m128i block, __m128i next, __m128i constants) {
  const __m128i first = _mm_clmulepi64_si128(block, constants, 0x00);
  const __m128i second = _mm_clmulepi64_si128(block, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(first, second), next);
}

__attribute__((target("pclmul,sse2"))) __m128i Load(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The raw (not inverted) CRC of `size` bytes, a multiple of 16 and at least
// 64, continued from the raw CRC `crc`.
__attribute__((target("pclmul,sse2"))) std::uint32_t FoldedCrc32(std::uint32_t crc, const unsigned char* bytes,
                                                                 std::size_t size) {
  __m128i lanes[4] = {_mm_xor_si128(Load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc))), Load(bytes + 16),
                      Load(bytes + 32), Load(bytes + 48)};
  bytes += 64;
  size -= 64;
  const __m128i by512 = _mm_set_epi64x(kX480, kX544);
  for (; size >= 64; bytes += 64, size -= 64) {
    for (std::size_t lane = 0; lane < 4; ++lane) lanes[lane] = Fold(lanes[lane], Load(bytes + 16 * lane), by512);
  }
  const __m128i by128 = _mm_set_epi64x(kX96, kX160);
  __m128i folded = Fold(lanes[0], lanes[1], by128);
  folded = Fold(folded, lanes[2], by128);
  folded = Fold(folded, lanes[3], by128);
  for (; size >= 16; bytes += 16, size -= 16) folded = Fold(folded, Load(bytes), by128);

  // 128 bits to 64: the first half times x^96, added to the second half.
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  folded = _mm_xor_si128(_mm_clmulepi64_si128(folded, by128, 0x10), _mm_srli_si128(folded, 8));
  // 64 bits to 32 (and 32 of zeros beyond): the first 32 times x^64.
  const __m128i by64 = _mm_set_epi64x(0, kX64);
  folded = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(folded, low32), by64, 0x00), _mm_srli_si128(folded, 4));
  // Barrett: the quotient by P estimated from the first 32 bits, its
  // product with P taken away, leaves the remainder in the second word.
  const __m128i barrett = _mm_set_epi64x(kBarrettQuotient, kPolynomial);
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(folded, low32), barrett, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), barrett, 0x00);
  folded = _mm_xor_si128(folded, quotient);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(folded, 4)));
}

// CPUID leaf 1: SSE2 in EDX, carry-less multiplication in ECX. Asked
// directly rather than through the compiler's processor model, which would
// bring its whole table into the Windows program.
bool ProcessorFolds() noexcept {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0 && (edx & bit_SSE2) != 0;
}

#else

bool ProcessorFolds() noexcept { return false; }

#endif

// Asked once, before main: the answer does not change.
const bool kProcessorFolds = ProcessorFolds();

}  // namespace

bool Crc32UsesCarrylessMultiplication() { return kProcessorFolds; }

std::uint32_t Crc32(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
#ifdef QUORVANE_CRC32_FOLDING
  // Below a few blocks the tables are as fast, and the fold needs four.
  constexpr std::size_t kFoldedAtLeast = 256;
  if (size >= kFoldedAtLeast && Crc32UsesCarrylessMultiplication()) {
    const std::size_t folded = size & ~static_cast<std::size_t>(15);
    crc = ~FoldedCrc32(~crc, bytes, folded);
    bytes += folded;
    size -= folded;
  }
#endif
  return TableCrc32(crc, bytes, size);
}

}  // namespace package
