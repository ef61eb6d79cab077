// The delta instruction reader: the loop over triples, each checked whole
// before any of it is used, with the three streams inflated side by side.
// Each stream has its own inflater and input chunk and is read from its own
// place in the package (stream_cursor.h), so that nothing but the current
// triple and one chunk per stream is held; the streams are the record's
// own, or a solid run's, which the package reader keeps from delta to delta.
#include "package/delta_instructions.h"

#include <algorithm>

#include "package/layout.h"
#include "platform/file_position.h"

namespace package {

bool DeltaTarget::CopyUnchanged(std::uint64_t oldOffset, std::uint64_t count) {
  static const unsigned char kZeros[StreamChunkSize] = {};
  while (count > 0) {
    const std::size_t step = count < sizeof kZeros ? static_cast<std::size_t>(count) : sizeof kZeros;
    if (!Copy(oldOffset, kZeros, step)) return false;
    oldOffset += step;
    count -= step;
  }
  return true;
}
namespace {

std::uint64_t LittleEndian64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// What a stream's read means for the delta.
DeltaResult ResultOf(StreamRead read) {
  switch (read) {
    case StreamRead::kComplete:
      return DeltaResult::kComplete;
    case StreamRead::kEndsInside:
      return DeltaResult::kEndsInside;
    case StreamRead::kTrailingData:
      return DeltaResult::kTrailingData;
    case StreamRead::kCutShort:
      return DeltaResult::kCutShort;
    default:
      return DeltaResult::kDamaged;
  }
}

// The difference stream: zero runs counted, the other bytes as they are.
class DifferenceRuns {
 public:
  explicit DifferenceRuns(StreamCursor& stream) : stream_(stream) {}

  // The next `count` differences into `out`, as Read does.
  DeltaResult Read(unsigned char* out, std::size_t count) {
    while (count > 0) {
      if (zeros_ == 0 && literals_ == 0) {
        const DeltaResult result = NextRun();
        if (result != DeltaResult::kComplete) return result;
        continue;
      }
      const bool zeros = zeros_ > 0;
      std::uint64_t& left = zeros ? zeros_ : literals_;
      const std::size_t step = left < count ? static_cast<std::size_t>(left) : count;
      if (zeros) {
        std::fill(out, out + step, 0);
      } else {
        const DeltaResult result = ResultOf(stream_.Read(out, step));
        if (result != DeltaResult::kComplete) return result;
      }
      left -= step;
      out += step;
      count -= step;
    }
    return DeltaResult::kComplete;
  }

  // Takes the zero differences that come next, at most `most`, into
  // `taken`: 0 when the next one is not zero.
  DeltaResult TakeZeros(std::uint64_t most, std::uint64_t& taken) {
    taken = 0;
    if (zeros_ == 0 && literals_ == 0) {
      const DeltaResult result = NextRun();
      if (result != DeltaResult::kComplete) return result;
    }
    taken = zeros_ < most ? zeros_ : most;
    zeros_ -= taken;
    return DeltaResult::kComplete;
  }

  // kComplete when the runs end with the last difference taken: a run
  // never goes on into the next delta of a solid stream.
  DeltaResult Finish() const {
    return zeros_ != 0 || literals_ != 0 ? DeltaResult::kTrailingData : DeltaResult::kComplete;
  }

 private:
  DeltaResult NextRun() {
    DeltaResult result = Count(zeros_);
    if (result == DeltaResult::kComplete) result = Count(literals_);
    return result;
  }

  // One LEB128 count; kDamaged when it is longer than kMaxRunCountSize
  // bytes or does not fit in 64 bits.
  DeltaResult Count(std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < kMaxRunCountSize; ++i) {
      unsigned char byte;
      const DeltaResult result = ResultOf(stream_.Read(&byte, 1));
      if (result != DeltaResult::kComplete) return result;
      const std::uint64_t bits = byte & 0x7Fu;
      if (i == kMaxRunCountSize - 1 && bits > 1) return DeltaResult::kDamaged;
      value |= bits << (7 * i);
      if ((byte & 0x80u) == 0) return DeltaResult::kComplete;
    }
    return DeltaResult::kDamaged;
  }

  StreamCursor& stream_;
  std::uint64_t zeros_ = 0;
  std::uint64_t literals_ = 0;
};

class DeltaReader {
 public:
  // `streams` by DeltaStream, each set on this delta's first byte; with
  // `last`, each must end right after this delta's instructions.
  DeltaReader(const RecordHead& head, StreamCursor (&streams)[kDeltaStreamCount], bool last, DeltaTarget& target)
      : oldSize_(head.oldFile.size),
        newSize_(head.newFile.size),
        target_(target),
        control_(streams[kControlStream]),
        differenceStream_(streams[kDifferenceStream]),
        differences_(differenceStream_),
        insertions_(streams[kInsertionStream]),
        last_(last) {}

  DeltaResult Run() {
    while (written_ < newSize_) {
      unsigned char triple[kDeltaTripleSize];
      DeltaResult result = ResultOf(control_.Read(triple, sizeof triple));
      // The triples may end only where a triple ends.
      if (result == DeltaResult::kEndsInside && control_.EndedBeforeRead()) return DeltaResult::kShortOfNewSize;
      if (result != DeltaResult::kComplete) return result;
      result = Triple(LittleEndian64(triple), LittleEndian64(triple + 8), LittleEndian64(triple + 16));
      if (result != DeltaResult::kComplete) return result;
    }
    DeltaResult result = differences_.Finish();
    if (last_) {
      for (StreamCursor* stream : {&control_, &differenceStream_, &insertions_}) {
        if (result == DeltaResult::kComplete) result = ResultOf(stream->Finish());
      }
    }
    return result;
  }

 private:
  // Checks one triple against the sizes, every quantity with unsigned
  // arithmetic that cannot wrap, then carries it out.
  DeltaResult Triple(std::uint64_t copy, std::uint64_t insert, std::uint64_t seek) {
    if (copy > newSize_ - written_) return DeltaResult::kCopyPastNewSize;
    if (copy > oldSize_ - oldOffset_) return DeltaResult::kCopyPastOldEnd;
    if (insert > newSize_ - written_ - copy) return DeltaResult::kInsertPastNewSize;
    const std::uint64_t from = oldOffset_ + copy;
    const bool backwards = (seek >> 63) != 0;  // two's complement
    const std::uint64_t distance = backwards ? 0 - seek : seek;
    if (backwards ? distance > from : distance > oldSize_ - from) return DeltaResult::kSeekOutside;

    unsigned char chunk[StreamChunkSize];
    for (std::uint64_t left = copy; left > 0;) {
      std::uint64_t unchanged = 0;
      DeltaResult result = differences_.TakeZeros(left, unchanged);
      if (result != DeltaResult::kComplete) return result;
      if (unchanged > 0) {
        if (!target_.CopyUnchanged(oldOffset_, unchanged)) return DeltaResult::kTargetFailed;
        oldOffset_ += unchanged;
        left -= unchanged;
        continue;
      }
      const std::size_t step = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
      result = differences_.Read(chunk, step);
      if (result != DeltaResult::kComplete) return result;
      if (!target_.Copy(oldOffset_, chunk, step)) return DeltaResult::kTargetFailed;
      oldOffset_ += step;
      left -= step;
    }
    for (std::uint64_t left = insert; left > 0;) {
      const std::size_t step = left < sizeof chunk ? static_cast<std::size_t>(left) : sizeof chunk;
      const DeltaResult result = ResultOf(insertions_.Read(chunk, step));
      if (result != DeltaResult::kComplete) return result;
      if (!target_.Insert(chunk, step)) return DeltaResult::kTargetFailed;
      left -= step;
    }
    written_ += copy + insert;
    oldOffset_ = backwards ? from - distance : from + distance;
    return DeltaResult::kComplete;
  }

  const std::uint64_t oldSize_;
  const std::uint64_t newSize_;
  DeltaTarget& target_;
  StreamCursor& control_;
  StreamCursor& differenceStream_;
  DifferenceRuns differences_;
  StreamCursor& insertions_;
  const bool last_;
  std::uint64_t written_ = 0;
  std::uint64_t oldOffset_ = 0;
};

}  // namespace

DeltaResult ReadDeltaInstructions(std::FILE* package, const RecordHead& head, DeltaTarget& target) {
  const std::optional<std::uint64_t> start = platform::PositionOf(package);
  if (!start) return DeltaResult::kCutShort;
  std::uint64_t end = *start;
  DeltaResult result;
  if (head.solidStreams != nullptr) {
    // Read once as the run goes on, and from the same place again when
    // asked again.
    SolidDeltaStreams& solid = *head.solidStreams;
    if (solid.taken && !solid.rereadable) return DeltaResult::kDamaged;  // its streams have gone on
    for (StreamCursor& stream : solid.streams) {
      if (solid.rereadable && !(solid.taken ? stream.Rewind() : stream.Mark())) return DeltaResult::kDamaged;
    }
    solid.taken = true;
    result = DeltaReader(head, solid.streams, solid.last, target).Run();
    end += head.dataLength;
  } else {
    // Three decoders of its own, each set on its stream in the record.
    StreamCursor streams[kDeltaStreamCount];
    for (std::size_t i = 0; i < kDeltaStreamCount; ++i) {
      if (!streams[i].Start(package, end, head.streamLengths[i], head.codecs[i])) return DeltaResult::kDamaged;
      end += head.streamLengths[i];
    }
    result = DeltaReader(head, streams, true, target).Run();
  }
  if (result != DeltaResult::kComplete) return result;
  // Each stream was read to its length, or a solid run's data lies within
  // the package, so the end does too.
  return platform::SeekTo(package, end) ? DeltaResult::kComplete : DeltaResult::kCutShort;
}

}  // namespace package
