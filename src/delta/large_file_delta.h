// The delta of a file of any size, made in bounded memory: an index of
// sampled block hashes over the old file finds long matches anywhere in it,
// each extended byte by byte; the bytes near each match that mostly agree
// with the old file along it are copied with differences; the fine search
// (delta_encoder.h) runs only on the rest of the gaps, over a window of the
// old file around where the matches point, and gives up, a growing stretch
// at a time, where it finds little. The new file is cut into ranges that are
// encoded apart, on every core, and joined in order, so that the bytes made
// do not depend on the number of workers. Neither file is ever held whole.
#pragma once

#include <cstdint>
#include <string>

#include "delta/delta_encoder.h"
#include "delta/record_buffers.h"
#include "package/layout.h"
#include "package/record_reader.h"

namespace delta {

struct LargeDeltaSettings {
  std::uint64_t rangeSize = std::uint64_t{8} << 20;  // bytes of the new file encoded apart
  std::uint64_t finePiece = std::uint64_t{2} << 20;  // most new bytes one fine search takes
  std::uint64_t stride = 0;                          // between sampled windows; 0: from the old size
  unsigned workers = 0;                              // 0: one for each core
  SpoolSettings spool;                               // where the compressed streams wait
};

// The checks and the compressed streams of a delta record. The streams
// grow with the new file's bytes that the old one lacks, so they wait in
// memory only up to a bound.
struct LargeDelta {
  explicit LargeDelta(const SpoolSettings& spool)
      : streams{SpooledBytes(spool), SpooledBytes(spool), SpooledBytes(spool)} {}

  package::FileCheck oldFile;
  package::FileCheck newFile;
  SpooledBytes streams[package::kDeltaStreamCount];  // each one zlib stream, in the record's order
};

// Encodes the delta that rebuilds the file at `newPath` from the one at
// `oldPath`. Memory: the index (8 bytes a slot, 11 to 22 bytes a sample:
// at most 256 MiB by the default stride) and, per worker, a range with its
// instructions and one window of the fine search with its suffix array;
// what the streams hold beyond settings.spool.heldBytes goes to temporary
// files. One call runs at a time: others wait for their turn. `out` must
// be fresh. False when either file cannot be read, zlib fails or a
// temporary file cannot be written.
bool EncodeLargeDelta(const std::wstring& oldPath, const std::wstring& newPath, const LargeDeltaSettings& settings,
                      LargeDelta& out);

}  // namespace delta
