// A look at the record that the package stream stands on, taken before the
// applier reads it, with the record's stream inflated independently of the
// applier from the carrier's bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "package/layout.h"

namespace fuzz {

enum class PeekKind { kOther, kFile, kDelta, kRemoval, kBasedDelta, kCopy, kFolder, kWorkSummary };

struct RecordPeek {
  PeekKind kind = PeekKind::kOther;  // by the tag alone
  // The install directory joined with the record's path; empty when the
  // path is empty, cut short or does not join.
  std::wstring destination;
  // The whole inflated content of a "file" record, when its zlib stream
  // ends within the carrier; nothing when it is damaged or cut short.
  std::optional<std::string> content;
  // A delta record's three streams inflated, when each ends exactly at the
  // length the record gives it, within the carrier.
  std::string deltaStreams[package::kDeltaStreamCount];
  bool deltaWhole = false;
  // A solid delta of an index: whether its run's three streams inflate
  // whole. A stream read forward gives its first deltas before its check
  // at its end tells it is damaged, so those may be staged unread here.
  bool runWhole = true;
  // Carrier offset right after the record: after the zlib stream, with
  // `content`; after the three streams as the record gives their lengths
  // (whole or not: see `deltaWhole`); after a whole
  // removal, copy or folder; after the entries and the closing length that
  // a work summary's count gives it, whether the carrier holds them or not.
  long streamEnd = -1;
  long streamStart = -1;  // carrier offset of a file record's zlib stream or a delta's first stream
  // The sizes and CRC-32s that a delta or a removal names, read here from
  // the carrier's bytes, when the record holds them whole.
  std::uint64_t oldSize = 0;
  std::uint32_t oldCrc = 0;
  std::uint64_t newSize = 0;
  std::uint32_t newCrc = 0;
  bool checksRead = false;
  // A based delta's or a copy's base path, as its units stand in the
  // carrier, units of value 0 left out; and whether its head (through the
  // checks, or a folder's path) lies whole in the carrier.
  std::wstring path;  // read from the carrier's bytes, like basePath
  std::wstring basePath;
  bool headWhole = false;
  // An indexed whole file whose content is a slice of a solid stream: its
  // first files may be staged before a fault further on in the stream.
  bool solid = false;
  // An indexed entry that is one more way to build, or one more content to
  // remove, of the entry before it; its path and new file are that entry's.
  bool alternative = false;
  long headEnd = -1;  // carrier offset right after a whole head
};

// What a delta's streams (inflated) build from `old`, by a plain reading of
// the layout over whole buffers, independent of the package reader; nothing
// when an instruction reaches outside the old file or past `newSize`, a
// triple is cut short, the triples go on after the new size or end short of
// it, or the differences or inserted bytes are not exactly what the triples
// take. With `old` null, only `oldSize` is used and nothing is built.
std::optional<std::string> ReferenceRebuild(const std::string (&streams)[package::kDeltaStreamCount],
                                            const std::string* old, std::uint64_t oldSize, std::uint64_t newSize);

std::uint32_t Crc32Of(const std::string& bytes);

// Inflates the zlib stream at the start of `bytes` with zlib alone, all
// input at once. Returns the content and sets `consumed` to the stream's
// length when the stream ends within `bytes`.
std::optional<std::string> InflateWhole(const std::uint8_t* bytes, std::size_t size, std::size_t& consumed);

// Reads the tag and, for a record of a known tag, the path (with the
// package reader's ReadPackagePath) at the stream's position, and the rest
// of the head from the carrier's bytes, then seeks back there. The
// seek clears end-of-file, which the record walk has tested as clear before
// each record, so the stream is left as the walk had it.
RecordPeek PeekRecord(std::FILE* package, const std::uint8_t* carrier, std::size_t carrierSize,
                      const std::wstring& installDir);

}  // namespace fuzz
