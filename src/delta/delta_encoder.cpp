// The delta encoder. The old file's suffixes, sorted by libdivsufsort, give
// the longest exact match of any new position in the old file. The scan
// over the new file looks for a match that the current alignment (the old
// position that the previous match continues at) does not already explain
// by eight bytes or more; only there does a new triple pay. Between two
// such matches, the bytes just after the previous match and just before
// the next one are copied with differences where at least half of them
// agree with the old file, and the rest is inserted. Files whose versions
// differ by shifted offsets in long tables thus become copies whose
// differences are mostly zeros.
#include "delta/delta_encoder.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace delta {
namespace {

class MatchFinder {
 public:
  MatchFinder(const unsigned char* old, std::size_t size) : old_(old), size_(size), suffixes_(size) {
    if (size != 0) divsufsort(old, suffixes_.data(), static_cast<saidx_t>(size));
  }

  // The length of the longest prefix of needle[0, size) found in the old
  // file, and in `position` where it starts there; 0 when none is.
  std::int64_t Longest(const unsigned char* needle, std::int64_t size, std::int64_t& position) const {
    // The first suffix not below the needle; the longest common prefix is
    // with it or with the suffix before it.
    std::size_t low = 0;
    std::size_t high = suffixes_.size();
    while (low < high) {
      const std::size_t middle = low + (high - low) / 2;
      if (SuffixBelow(static_cast<std::size_t>(suffixes_[middle]), needle, size)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    std::int64_t best = 0;
    position = 0;
    for (std::size_t index = low == 0 ? 0 : low - 1; index <= low && index < suffixes_.size(); ++index) {
      const std::int64_t length = CommonLength(static_cast<std::size_t>(suffixes_[index]), needle, size);
      if (length > best) {
        best = length;
        position = suffixes_[index];
      }
    }
    return best;
  }

 private:
  bool SuffixBelow(std::size_t start, const unsigned char* needle, std::int64_t size) const {
    const std::size_t suffixSize = size_ - start;
    const std::size_t common = std::min(suffixSize, static_cast<std::size_t>(size));
    const int order = std::memcmp(old_ + start, needle, common);
    return order < 0 || (order == 0 && suffixSize < static_cast<std::size_t>(size));
  }

  std::int64_t CommonLength(std::size_t start, const unsigned char* needle, std::int64_t size) const {
    const std::size_t limit = std::min(size_ - start, static_cast<std::size_t>(size));
    std::size_t length = 0;
    while (length < limit && old_[start + length] == needle[length]) ++length;
    return static_cast<std::int64_t>(length);
  }

  const unsigned char* old_;
  std::size_t size_;
  std::vector<saidx_t> suffixes_;
};

void AppendU64(Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

void AppendCount(Bytes& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<unsigned char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<unsigned char>(value));
}

// How many zero bytes stand from `at` on: eight at a time while it can, since
// the copies of a large file's long matches make gigabytes of them.
std::size_t ZerosFrom(const Bytes& bytes, std::size_t at) {
  std::size_t end = at;
  for (std::uint64_t word = 0; end + sizeof word <= bytes.size(); end += sizeof word) {
    std::memcpy(&word, bytes.data() + end, sizeof word);
    if (word != 0) break;
  }
  while (end < bytes.size() && bytes[end] == 0) ++end;
  return end - at;
}

}  // namespace

Bytes AsRuns(const Bytes& differences) {
  constexpr std::size_t kShortestCountedZeros = 8;
  Bytes runs;
  std::size_t at = 0;
  while (at < differences.size()) {
    const std::size_t zeros = ZerosFrom(differences, at);
    const std::size_t literalStart = at + zeros;
    std::size_t literalEnd = literalStart;
    while (literalEnd < differences.size()) {
      const std::size_t zeroRun = ZerosFrom(differences, literalEnd);
      if (zeroRun >= kShortestCountedZeros || literalEnd + zeroRun == differences.size()) break;
      literalEnd += zeroRun + 1;
    }
    AppendCount(runs, zeros);
    AppendCount(runs, literalEnd - literalStart);
    runs.insert(runs.end(), differences.begin() + static_cast<std::ptrdiff_t>(literalStart),
                differences.begin() + static_cast<std::ptrdiff_t>(literalEnd));
    at = literalEnd;
  }
  return runs;
}

std::vector<DeltaSegment> FindDeltaSegments(const unsigned char* oldData, std::int64_t oldSize,
                                            const unsigned char* newData, std::int64_t newSize, std::int64_t start) {
  // Whether new[at] equals the old byte `offset` further on.
  const auto agrees = [&](std::int64_t at, std::int64_t offset) {
    const std::int64_t old = at + offset;
    return old >= 0 && old < oldSize && oldData[old] == newData[at];
  };
  const MatchFinder finder(oldData, static_cast<std::size_t>(oldSize));
  std::vector<DeltaSegment> segments;

  std::int64_t scan = 0;
  std::int64_t length = 0;
  std::int64_t position = 0;
  std::int64_t lastScan = 0;          // where the previous match, as extended, starts in the new file
  std::int64_t lastPosition = start;  // and in the old file
  std::int64_t lastOffset = start;    // old position minus new position along that match
  while (scan < newSize) {
    // How many bytes of new[scan, scan + length) the current alignment
    // already matches: a found match pays only where it beats that.
    std::int64_t alignedScore = 0;
    scan += length;
    for (std::int64_t scored = scan; scan < newSize; ++scan) {
      length = finder.Longest(newData + scan, newSize - scan, position);
      for (; scored < scan + length; ++scored) {
        if (agrees(scored, lastOffset)) ++alignedScore;
      }
      if ((length == alignedScore && length != 0) || length > alignedScore + 8) break;
      if (agrees(scan, lastOffset)) --alignedScore;
    }
    if (length == alignedScore && scan != newSize) continue;

    // Forward from the previous match: the longest stretch where at least
    // half the bytes agree, scored as agreements minus disagreements.
    std::int64_t forward = 0;
    for (std::int64_t i = 0, agreed = 0, best = 0; lastScan + i < scan && lastPosition + i < oldSize;) {
      if (oldData[lastPosition + i] == newData[lastScan + i]) ++agreed;
      ++i;
      if (2 * agreed - i > 2 * best - forward) {
        best = agreed;
        forward = i;
      }
    }
    // Backward from the match found, the same way.
    std::int64_t backward = 0;
    if (scan < newSize) {
      for (std::int64_t i = 1, agreed = 0, best = 0; scan >= lastScan + i && position >= i; ++i) {
        if (oldData[position - i] == newData[scan - i]) ++agreed;
        if (2 * agreed - i > 2 * best - backward) {
          best = agreed;
          backward = i;
        }
      }
    }
    // Where the two stretches overlap, split them where the bytes agree
    // best with each side's alignment.
    const std::int64_t overlap = (lastScan + forward) - (scan - backward);
    if (overlap > 0) {
      std::int64_t score = 0;
      std::int64_t bestScore = 0;
      std::int64_t split = 0;
      for (std::int64_t i = 0; i < overlap; ++i) {
        if (newData[lastScan + forward - overlap + i] == oldData[lastPosition + forward - overlap + i]) ++score;
        if (newData[scan - backward + i] == oldData[position - backward + i]) --score;
        if (score > bestScore) {
          bestScore = score;
          split = i + 1;
        }
      }
      forward += split - overlap;
      backward -= split;
    }

    const std::int64_t insert = (scan - backward) - (lastScan + forward);
    segments.push_back({lastScan, lastPosition, forward, insert});
    lastScan = scan - backward;
    lastPosition = position - backward;
    lastOffset = position - scan;
  }
  return segments;
}

void ControlWriter::Add(const DeltaSegment& segment) {
  if (pending_) {
    // The seek takes the old position from the end of the previous copy
    // to the start of this one.
    Emit(*pending_, segment.oldStart - cursor_);
  } else if (segment.oldStart != 0) {
    // The player starts reading the old file at 0: a triple that only
    // seeks brings it to the first copy.
    Emit({0, 0, 0, 0}, segment.oldStart);
  }
  pending_ = segment;
  cursor_ = segment.oldStart + segment.copy;
}

void ControlWriter::Finish() {
  // After the last triple the old offset no longer matters: 0 keeps it in place.
  if (pending_) Emit(*pending_, 0);
  pending_.reset();
}

void ControlWriter::Emit(const DeltaSegment& segment, std::int64_t seek) {
  AppendU64(control_, static_cast<std::uint64_t>(segment.copy));
  AppendU64(control_, static_cast<std::uint64_t>(segment.insert));
  AppendU64(control_, static_cast<std::uint64_t>(seek));  // two's complement
}

void AppendSegmentBytes(const DeltaSegment& segment, const unsigned char* oldBytes, const unsigned char* newBytes,
                        Bytes& differences, Bytes& insertions) {
  for (std::int64_t i = 0; i < segment.copy; ++i) {
    differences.push_back(static_cast<unsigned char>(newBytes[i] - oldBytes[i]));
  }
  insertions.insert(insertions.end(), newBytes + segment.copy, newBytes + segment.copy + segment.insert);
}

DeltaInstructions EncodeDeltaInstructions(const Bytes& oldData, const Bytes& newData) {
  DeltaInstructions out;
  ControlWriter control(out.control);
  for (const DeltaSegment& segment : FindDeltaSegments(oldData.data(), static_cast<std::int64_t>(oldData.size()),
                                                       newData.data(), static_cast<std::int64_t>(newData.size()), 0)) {
    control.Add(segment);
    AppendSegmentBytes(segment, oldData.data() + segment.oldStart, newData.data() + segment.newStart,
                       out.differences, out.insertions);
  }
  control.Finish();
  out.differences = AsRuns(out.differences);
  return out;
}

}  // namespace delta
