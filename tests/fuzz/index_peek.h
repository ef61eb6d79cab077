// A plain reading of an indexed package from the carrier's bytes in memory,
// independent of the package reader: every entry as the look at a record
// that the fuzz target's checks take, with its data inflated by zlib alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "record_peek.h"

namespace fuzz {

// The entries of the index at `start` (the package's first byte) of the
// carrier, whose trailer stands at `trailer`, each with the install
// directory joined to its path as its destination; nothing when the bytes
// there are no index this reading takes whole, whose entries' data fill
// the package to the trailer. A whole file's content, a solid file's slice
// of its inflated stream and a delta's streams are set only when they
// inflate whole and end exactly at their lengths.
std::optional<std::vector<RecordPeek>> PeekIndex(const std::uint8_t* carrier, std::uint64_t start,
                                                 std::uint64_t trailer, const std::wstring& installDir);

}  // namespace fuzz
