// The fine search for what a new file shares with its old version, and the
// writing of what it finds as the instructions of a delta record (layout in
// package/layout.h). The search holds both sides whole, with a suffix array
// of the old one (four bytes a byte): whole small files, or a window of a
// large one around where the large-file matcher expects the bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace delta {

using Bytes = std::vector<unsigned char>;

// A delta's instructions, not yet compressed: the three streams of the
// layout.
struct DeltaInstructions {
  Bytes control;      // triples of copy length, insert length and seek
  Bytes differences;  // of every copy, in order, as runs
  Bytes insertions;   // of every triple, in order
};

// One triple as positions: new[newStart, +copy) is old[oldStart, +copy)
// plus differences, then new[newStart + copy, +insert) is inserted.
struct DeltaSegment {
  std::int64_t newStart;
  std::int64_t oldStart;
  std::int64_t copy;
  std::int64_t insert;
};

// The segments that rebuild new[0, newSize) from old[0, oldSize), in
// order and covering the new bytes exactly; none for an empty new side.
// The first copy continues the alignment at old position `start` (0 for a
// whole file; within a window, where the bytes before were found).
std::vector<DeltaSegment> FindDeltaSegments(const unsigned char* oldData, std::int64_t oldSize,
                                            const unsigned char* newData, std::int64_t newSize, std::int64_t start);

// Writes segments, in order, as the control stream's triples, each seek
// taking the old position to the next segment's copy.
class ControlWriter {
 public:
  explicit ControlWriter(Bytes& control) : control_(control) {}
  void Add(const DeltaSegment& segment);
  // Writes the last triple; call once after the last Add.
  void Finish();

 private:
  void Emit(const DeltaSegment& segment, std::int64_t seek);

  Bytes& control_;
  std::optional<DeltaSegment> pending_;  // written once the next copy's start is known
  std::int64_t cursor_ = 0;              // the old position after the pending copy
};

// Appends a segment's differences (new minus old, byte by byte, over its
// copy) and its inserted bytes; `oldBytes` and `newBytes` point at its
// copy's first byte on each side.
void AppendSegmentBytes(const DeltaSegment& segment, const unsigned char* oldBytes, const unsigned char* newBytes,
                        Bytes& differences, Bytes& insertions);

// The differences as the difference stream holds them: runs of zeros
// counted, the bytes between as they are. A short run of zeros among other
// bytes costs less kept than counted.
Bytes AsRuns(const Bytes& differences);

// The instructions that rebuild `newData` from `oldData`, both held whole;
// none for an empty `newData`.
DeltaInstructions EncodeDeltaInstructions(const Bytes& oldData, const Bytes& newData);

}  // namespace delta
