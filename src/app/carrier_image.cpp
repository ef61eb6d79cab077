// The end of a program file's image, from its PE or ELF headers.
#include "app/carrier_image.h"

#include <cstdint>
#include <optional>

#include "package/signed_carrier.h"
#include "platform/file_position.h"

namespace {

// Reads a little-endian number of `size` bytes at `offset`.
std::optional<std::uint64_t> NumberAt(std::FILE* file, std::uint64_t offset, int size) {
  unsigned char bytes[8] = {};
  if (!platform::SeekTo(file, offset) ||
      std::fread(bytes, 1, static_cast<std::size_t>(size), file) != static_cast<std::size_t>(size)) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// A PE file's image ends where the last of its sections' raw data does.
std::optional<std::uint64_t> PeImageEnd(std::FILE* file) {
  const std::optional<std::uint64_t> header = NumberAt(file, 0x3C, 4);
  if (!header || NumberAt(file, *header, 4) != 0x4550u) return std::nullopt;  // "PE\0\0"
  const std::optional<std::uint64_t> sections = NumberAt(file, *header + 6, 2);
  const std::optional<std::uint64_t> optionalSize = NumberAt(file, *header + 20, 2);
  if (!sections || !optionalSize) return std::nullopt;
  const std::uint64_t table = *header + 24 + *optionalSize;
  std::uint64_t end = table + 40 * *sections;
  for (std::uint64_t i = 0; i < *sections; ++i) {
    const std::optional<std::uint64_t> size = NumberAt(file, table + 40 * i + 16, 4);
    const std::optional<std::uint64_t> start = NumberAt(file, table + 40 * i + 20, 4);
    if (!size || !start) return std::nullopt;
    if (*size != 0 && *start + *size > end) end = *start + *size;
  }
  return end;
}

// An ELF file's image ends with its section header table, which linkers
// write last.
std::optional<std::uint64_t> ElfImageEnd(std::FILE* file) {
  if (NumberAt(file, 0, 4) != 0x464C457Fu) return std::nullopt;  // "\x7F" "ELF"
  const bool wide = NumberAt(file, 4, 1) == 2u;
  const std::optional<std::uint64_t> table = NumberAt(file, wide ? 0x28 : 0x20, wide ? 8 : 4);
  const std::optional<std::uint64_t> entrySize = NumberAt(file, wide ? 0x3A : 0x2E, 2);
  const std::optional<std::uint64_t> entries = NumberAt(file, wide ? 0x3C : 0x30, 2);
  if (!table || !entrySize || !entries || *table == 0) return std::nullopt;
  return *table + *entrySize * *entries;
}

}  // namespace

bool CarriesBytesPastImage(std::FILE* carrier) {
  const std::optional<std::uint64_t> size =
      platform::SeekToEnd(carrier) ? platform::PositionOf(carrier) : std::nullopt;
  if (!size) return false;
  std::optional<std::uint64_t> imageEnd = PeImageEnd(carrier);
  if (!imageEnd) imageEnd = ElfImageEnd(carrier);
  if (!imageEnd) return false;
  // A signature of the bare program follows its image, aligned to 8 bytes.
  const std::optional<package::CertificateTable> signature = package::FindCertificateTable(carrier, *size);
  if (signature && signature->offset + signature->size == *size) return signature->offset > (*imageEnd + 7) / 8 * 8;
  return *size > *imageEnd;
}
