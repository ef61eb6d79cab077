// Finding the package of a signed carrier: a PE file whose certificate table,
// appended by the signing tool, follows the package and up to 7 zeros.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "package/signed_carrier.h"
#include "package/trailer.h"
#include "platform/file_position.h"

namespace {

using Bytes = std::vector<unsigned char>;
using package::LocateResult;

// Writes low byte first, as PE fields are stored; `offset` plus the width must lie inside `bytes`,
// as in PutU32.
void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  for (std::size_t i = 0; i < 2; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

enum class PeFormat { kPe32, kPe32Plus };

// A signed carrier built byte by byte, with the places the cases change.
struct SignedCarrier {
  Bytes bytes;
  std::size_t optionalHeaderSize = 0;  // SizeOfOptionalHeader in the COFF header
  // File offset of the optional header, right after the 4-byte PE signature and the 20-byte COFF
  // header.
  std::size_t optionalHeader = 0;
  std::size_t directoryCount = 0;      // NumberOfRvaAndSizes
  std::size_t certificateEntry = 0;    // data directory 4: file offset, size
  // The package starts right after the optional header, since the built carrier has no section
  // headers or sections.
  std::size_t packageStart = 0;
  // Offset of the 8-byte trailer, "feof" then the payload length, so the package ends at trailer +
  // 8.
  std::size_t trailer = 0;
  // Offset of the certificate table, after the padding; entry 4 points here.
  std::size_t tableStart = 0;
};

constexpr std::size_t kPeOffset = 0x80;  // e_lfanew: after the DOS header and stub
// Size of the whole WIN_CERTIFICATE below, its header and content, which both its length field and
// entry 4 state.
constexpr std::size_t kTableSize = 16;

// "MZ", e_lfanew, "PE\0\0", a COFF header and an optional header with 16
// data directories; then the package (`payload` and its trailer), `padding`
// zeros, and a certificate table that entry 4 names.
SignedCarrier MakeSignedCarrier(PeFormat format, const Bytes& payload, std::size_t padding) {
  const bool plus = format == PeFormat::kPe32Plus;
  SignedCarrier c;
  // The PE32 and PE32+ optional header sizes with 16 data directories: 96 or 112 bytes of fields
  // plus 16 × 8.
  c.optionalHeaderSize = plus ? 240 : 224;
  c.optionalHeader = kPeOffset + 4 + 20;
  // NumberOfRvaAndSizes sits 92 bytes into a PE32 optional header and 108 into a PE32+ one, with
  // the directories right after it. For PE32: optionalHeader 0x80 + 24 = 152, directoryCount 244,
  // certificateEntry 244 + 4 + 32 = 280, packageStart 152 + 224 = 376; for PE32+ these are 260,
  // 296 and 392.
  c.directoryCount = c.optionalHeader + (plus ? 108 : 92);
  c.certificateEntry = c.directoryCount + 4 + 4 * 8;
  c.packageStart = c.optionalHeader + c.optionalHeaderSize;

  // The headers start zero-filled; only the fields the cases read or change are set.
  c.bytes.assign(c.packageStart, 0);
  c.bytes[0] = 'M';
  c.bytes[1] = 'Z';
  PutU32(c.bytes, 0x3C, kPeOffset);
  c.bytes[kPeOffset] = 'P';
  c.bytes[kPeOffset + 1] = 'E';
  // SizeOfOptionalHeader is 16 bytes into the COFF header.
  PutU16(c.bytes, kPeOffset + 4 + 16, static_cast<std::uint16_t>(c.optionalHeaderSize));
  // The magic selects the layout the directory offsets above assume: 0x10B for PE32, 0x20B for
  // PE32+.
  PutU16(c.bytes, c.optionalHeader, plus ? 0x20B : 0x10B);
  PutU32(c.bytes, c.directoryCount, 16);

  Append(c.bytes, payload);
  c.trailer = c.bytes.size();
  Append(c.bytes, {'f', 'e', 'o', 'f', 0, 0, 0, 0});
  // The length counts the payload only, so the start is the trailer's offset minus it: three bytes
  // at 376 put the trailer at 379.
  PutU32(c.bytes, c.trailer + 4, static_cast<std::uint32_t>(payload.size()));
  // Zeros between the package's end and the table; valid cases use 0 to 7 of them.
  c.bytes.resize(c.bytes.size() + padding, 0);
  c.tableStart = c.bytes.size();
  // WIN_CERTIFICATE: length, revision 2.0, PKCS #7 type, then its content.
  Append(c.bytes, {kTableSize, 0, 0, 0, 0x00, 0x02, 0x02, 0x00, 0x30, 0x82, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45});
  // Entry 4 of the data directories holds a file offset, not an RVA, then the table's size.
  PutU32(c.bytes, c.certificateEntry, static_cast<std::uint32_t>(c.tableStart));
  PutU32(c.bytes, c.certificateEntry + 4, kTableSize);
  return c;
}

struct Located {
  LocateResult result;
  std::optional<std::uint64_t> position;  // where the stream stands afterwards
  package::PackageBounds bounds;
};

// The write leaves the stream at its end, so LocatePackage has to seek on its own; the position
// read afterwards shows where it leaves the stream.
Located Locate(const Bytes& carrier) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(carrier.data(), 1, carrier.size(), stream), carrier.size());
  package::PackageBounds bounds;
  const LocateResult result = package::LocatePackage(stream, bounds);
  const Located located{result, platform::PositionOf(stream), bounds};
  std::fclose(stream);
  return located;
}

// The carrier's full length is passed as the file size the table must fit in.
std::optional<package::CertificateTable> TableOf(const Bytes& carrier) {
  std::FILE* stream = std::tmpfile();
  EXPECT_NE(stream, nullptr);
  EXPECT_EQ(std::fwrite(carrier.data(), 1, carrier.size(), stream), carrier.size());
  const std::optional<package::CertificateTable> table =
      package::FindCertificateTable(stream, carrier.size());
  std::fclose(stream);
  return table;
}

const PeFormat kFormats[] = {PeFormat::kPe32, PeFormat::kPe32Plus};

const char* NameOf(PeFormat format) { return format == PeFormat::kPe32 ? "PE32" : "PE32+"; }

TEST(SignedCarrier, FindsThePackageBehindAnyAlignmentPadding) {
  // An empty package's length is four zeros, which run into the padding.
  const Bytes payloads[] = {{}, {'x', 'y', 'z'}};
  for (const PeFormat format : kFormats) {
    for (const Bytes& payload : payloads) {
      // Every count of zeros that 8-byte alignment can add.
      for (std::size_t padding = 0; padding <= 7; ++padding) {
        SCOPED_TRACE(testing::Message() << NameOf(format) << ", payload " << payload.size() << ", padding "
                                        << padding);
        const SignedCarrier carrier = MakeSignedCarrier(format, payload, padding);
        const Located located = Locate(carrier.bytes);
        EXPECT_EQ(located.result, LocateResult::kFound);
        EXPECT_EQ(located.position, std::uint64_t{carrier.packageStart});
        EXPECT_EQ(located.bounds.start, std::uint64_t{carrier.packageStart});
        // The package ends at the trailer's end, not the padding's: for PE32 with "xyz" that is
        // 376 + 3 + 8 = 387 whatever the padding.
        EXPECT_EQ(located.bounds.end, std::uint64_t{carrier.trailer + 8});
      }
    }
  }
}

TEST(SignedCarrier, TrailerAtTheEndWinsOverTheCertificateTable) {
  struct Case {
    const char* name;
    std::function<void(SignedCarrier&)> change;
    std::function<std::size_t(const SignedCarrier&)> packageStart;
  };
  // In both cases a trailer ends the file. Unsigned, it is the package's own; packed after
  // signing, a trailer of length 0 follows the table, so the package starts 8 bytes before the
  // end.
  const Case cases[] = {
      {"unsigned PE carrier",
       [](SignedCarrier& c) {
         // Drops the padding and the table and clears entry 4, so the trailer is the last 8 bytes
         // and no table is named.
         c.bytes.resize(c.trailer + 8);
         PutU32(c.bytes, c.certificateEntry, 0);
         PutU32(c.bytes, c.certificateEntry + 4, 0);
       },
       [](const SignedCarrier& c) { return c.packageStart; }},
      {"packed again after signing",
       [](SignedCarrier& c) { Append(c.bytes, {'f', 'e', 'o', 'f', 0, 0, 0, 0}); },
       [](const SignedCarrier& c) { return c.bytes.size() - 8; }},
  };
  for (const PeFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << NameOf(format) << ": " << c.name);
      SignedCarrier carrier = MakeSignedCarrier(format, {'x', 'y', 'z'}, 3);
      c.change(carrier);
      const Located located = Locate(carrier.bytes);
      EXPECT_EQ(located.result, LocateResult::kFound);
      EXPECT_EQ(located.position, std::uint64_t{c.packageStart(carrier)});
    }
  }
}

TEST(SignedCarrier, MalformedCarriersHaveNoPackage) {
  struct Case {
    const char* name;
    std::size_t padding;
    std::function<void(SignedCarrier&)> change;
    LocateResult result = LocateResult::kNoPackage;
  };
  // Each case breaks one thing that locating the package depends on. Only the last yields
  // kDamaged: the trailer is found, but its length reaches before the file's start.
  const Case cases[] = {
      {"eight zeros before the table", 8, [](SignedCarrier&) {}},
      {"nonzero padding", 3, [](SignedCarrier& c) { c.bytes[c.tableStart - 2] = 1; }},
      {"no trailer before the padding", 3, [](SignedCarrier& c) { c.bytes[c.trailer] = 'F'; }},
      {"no certificate table", 3,
       [](SignedCarrier& c) {
         // A valid layout otherwise, but with no table named, the padding before it can't be
         // skipped.
         PutU32(c.bytes, c.certificateEntry, 0);
         PutU32(c.bytes, c.certificateEntry + 4, 0);
       }},
      {"empty table at the end", 3,
       [](SignedCarrier& c) {
         // Cuts the file at the table and sets its size to 0, so entry 4 points at the file's end
         // with nothing there.
         c.bytes.resize(c.tableStart);
         PutU32(c.bytes, c.certificateEntry + 4, 0);
       }},
      {"table ends before the end", 3, [](SignedCarrier& c) { c.bytes.push_back(0); }},
      {"table size reaches past the end", 3,
       [](SignedCarrier& c) { PutU32(c.bytes, c.certificateEntry + 4, kTableSize + 1); }},
      {"table offset past the end", 3,
       [](SignedCarrier& c) { PutU32(c.bytes, c.certificateEntry, static_cast<std::uint32_t>(c.bytes.size() + 8)); }},
      {"offset and size whose 32-bit sum wraps to the end", 3,
       [](SignedCarrier& c) {
         // The sum is 2^32 + tableStart + 16, which 32-bit arithmetic wraps to tableStart + 16,
         // the file's end, yet the table lies nowhere in the file.
         PutU32(c.bytes, c.certificateEntry, static_cast<std::uint32_t>(c.tableStart + 0x80000000u));
         PutU32(c.bytes, c.certificateEntry + 4, kTableSize + 0x80000000u);
       }},
      {"no MZ", 3, [](SignedCarrier& c) { c.bytes[1] = 'X'; }},
      {"e_lfanew at 4 GiB", 3, [](SignedCarrier& c) { PutU32(c.bytes, 0x3C, 0xFFFFFFFFu); }},
      {"e_lfanew on the last bytes", 3,
       [](SignedCarrier& c) { PutU32(c.bytes, 0x3C, static_cast<std::uint32_t>(c.bytes.size() - 2)); }},
      {"no PE signature", 3, [](SignedCarrier& c) { c.bytes[kPeOffset + 2] = 'X'; }},
      {"ROM image magic", 3, [](SignedCarrier& c) { PutU16(c.bytes, c.optionalHeader, 0x107); }},
      {"four data directories", 3, [](SignedCarrier& c) { PutU32(c.bytes, c.directoryCount, 4); }},
      {"optional header ends inside entry 4", 3,
       [](SignedCarrier& c) {
         // Ends the optional header 7 bytes into the 8-byte entry 4: 280 + 7 − 152 = 135 for PE32.
         PutU16(c.bytes, kPeOffset + 4 + 16, static_cast<std::uint16_t>(c.certificateEntry + 7 - c.optionalHeader));
       }},
      {"cut inside the DOS header", 3, [](SignedCarrier& c) { c.bytes.resize(0x3E); }},
      {"cut inside the PE signature", 3, [](SignedCarrier& c) { c.bytes.resize(kPeOffset + 2); }},
      {"cut before the directory count", 3, [](SignedCarrier& c) { c.bytes.resize(c.directoryCount + 2); }},
      {"cut inside entry 4", 3, [](SignedCarrier& c) { c.bytes.resize(c.certificateEntry + 6); }},
      {"payload length before the carrier", 3,
       [](SignedCarrier& c) { PutU32(c.bytes, c.trailer + 4, static_cast<std::uint32_t>(c.trailer + 1)); },
       LocateResult::kDamaged},
  };
  for (const PeFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << NameOf(format) << ": " << c.name);
      SignedCarrier carrier = MakeSignedCarrier(format, {'x', 'y', 'z'}, c.padding);
      c.change(carrier);
      EXPECT_EQ(Locate(carrier.bytes).result, c.result);
    }
  }
}

// The verifier asks where the table stands wherever that is: a package
// packed after signing follows it.
TEST(SignedCarrier, CertificateTableIsFoundWhereverItStands) {
  struct Case {
    const char* name;
    std::function<void(SignedCarrier&)> change;
    bool found;
  };
  // Packed after signing, the table no longer ends the file but is still found at its offset; the
  // failing cases leave no table or no valid PE headers.
  const Case cases[] = {
      {"table at the end", [](SignedCarrier&) {}, true},
      {"package packed after signing", [](SignedCarrier& c) { Append(c.bytes, {'f', 'e', 'o', 'f', 0, 0, 0, 0}); },
       true},
      {"no certificate table",
       [](SignedCarrier& c) {
         PutU32(c.bytes, c.certificateEntry, 0);
         PutU32(c.bytes, c.certificateEntry + 4, 0);
       },
       false},
      {"table size reaches past the end",
       [](SignedCarrier& c) { PutU32(c.bytes, c.certificateEntry + 4, static_cast<std::uint32_t>(c.bytes.size())); },
       false},
      {"no PE signature", [](SignedCarrier& c) { c.bytes[kPeOffset + 2] = 'X'; }, false},
  };
  for (const PeFormat format : kFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << NameOf(format) << ": " << c.name);
      SignedCarrier carrier = MakeSignedCarrier(format, {'x', 'y', 'z'}, 3);
      c.change(carrier);
      const std::optional<package::CertificateTable> table = TableOf(carrier.bytes);
      ASSERT_EQ(table.has_value(), c.found);
      if (c.found) {
        // Read from entry 4 as written: for PE32 with "xyz" and 3 zeros, 376 + 3 + 8 + 3 = 390,
        // size 16.
        EXPECT_EQ(table->offset, carrier.tableStart);
        EXPECT_EQ(table->size, kTableSize);
      }
    }
  }
}

}  // namespace
