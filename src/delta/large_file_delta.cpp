// The large-file matcher: sampled block hashes for the long matches, the
// fine search in the gaps, ranges on every core joined in order.
#include "delta/large_file_delta.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "delta/block_hash_index.h"
#include "delta/old_file_reader.h"
#include "delta/zlib_appender.h"
#include "package/crc32.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace delta {
namespace {

// A match shorter than this is left to the fine search, which also copies
// the bytes around it with differences.
constexpr std::int64_t kShortestMatch = 4 * RollingHash::kHashWindow;
// The index holds at most about this many samples, whatever the old size.
constexpr std::uint64_t kMostSamples = std::uint64_t{4} << 20;
constexpr std::uint64_t kShortestStride = 256;
// Old bytes that a fine search's window holds on each side beyond the
// bytes it looks for, at least.
constexpr std::int64_t kShortestMargin = std::int64_t{64} * 1024;

std::uint64_t StrideFor(std::uint64_t oldSize) {
  std::uint64_t stride = kShortestStride;
  while (oldSize / stride > kMostSamples) stride *= 2;
  return stride;
}

// new[newStart, +length) equals old[oldStart, +length).
struct Match {
  std::int64_t newStart;
  std::int64_t oldStart;
  std::int64_t length;
};

// What one range of the new file encodes to, positions in the whole files.
struct RangeResult {
  std::vector<DeltaSegment> segments;
  Bytes runs;        // the range's differences as runs
  Bytes insertions;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool ok = false;
};

class RangeEncoder {
 public:
  RangeEncoder(const BlockHashIndex& index, std::FILE* old, const LargeDeltaSettings& settings)
      : index_(index), old_(old, index.size()), settings_(settings) {}

  // Encodes new[start, +bytes.size()), whose bytes are `bytes`.
  RangeResult Encode(std::int64_t start, const Bytes& bytes) {
    RangeResult result;
    const std::vector<Match> matches = FindMatches(bytes);
    Bytes differences;
    std::int64_t at = 0;  // in the range
    for (std::size_t i = 0; i <= matches.size(); ++i) {
      const std::int64_t gapEnd = i < matches.size() ? matches[i].newStart : static_cast<std::int64_t>(bytes.size());
      if (gapEnd > at && !EncodeGap(bytes, start, at, gapEnd, Predicted(matches, i, at, gapEnd, start), result,
                                   differences)) {
        return result;
      }
      if (i == matches.size()) break;
      const Match& match = matches[i];
      result.segments.push_back({start + match.newStart, match.oldStart, match.length, 0});
      differences.insert(differences.end(), static_cast<std::size_t>(match.length), 0);
      at = match.newStart + match.length;
    }
    result.runs = AsRuns(differences);
    result.crc = package::Crc32(0, bytes.data(), bytes.size());
    result.size = bytes.size();
    result.ok = !old_.failed();
    return result;
  }

 private:
  // The long matches of the range, in order and apart: at each position
  // not yet matched, the window's hash is looked up, and a hit is extended
  // forward to the range's end and back to the previous match.
  std::vector<Match> FindMatches(const Bytes& bytes) {
    std::vector<Match> matches;
    const std::int64_t size = static_cast<std::int64_t>(bytes.size());
    const std::int64_t window = RollingHash::kHashWindow;
    std::int64_t matchedUpTo = 0;
    std::int64_t at = 0;
    RollingHash hash;
    bool started = false;
    while (at + window <= size) {
      if (!started) hash.Start(bytes.data() + at);
      started = true;
      const std::optional<std::uint64_t> old = index_.Find(hash.value());
      if (old) {
        const std::int64_t forward = static_cast<std::int64_t>(old_.CommonForward(
            *old, bytes.data() + at, static_cast<std::uint64_t>(size - at)));
        if (forward >= window) {
          const std::int64_t backward = static_cast<std::int64_t>(
              old_.CommonBackward(*old, bytes.data() + at, static_cast<std::uint64_t>(at - matchedUpTo)));
          if (backward + forward >= kShortestMatch) {
            matches.push_back({at - backward, static_cast<std::int64_t>(*old) - backward, backward + forward});
            matchedUpTo = at + forward;
            at = matchedUpTo;
            started = false;
            continue;
          }
        }
      }
      if (at + window == size) break;
      hash.Roll(bytes[static_cast<std::size_t>(at)], bytes[static_cast<std::size_t>(at + window)]);
      ++at;
    }
    return matches;
  }

  // Where the gap new[gapStart, gapEnd) of the range most likely stands in
  // the old file: right after the match before it, else right before the
  // match after it, else at the same offset.
  std::int64_t Predicted(const std::vector<Match>& matches, std::size_t next, std::int64_t gapStart,
                         std::int64_t gapEnd, std::int64_t start) const {
    std::int64_t old = start + gapStart;
    if (next > 0) {
      old = matches[next - 1].oldStart + matches[next - 1].length;
    } else if (next < matches.size()) {
      old = matches[next].oldStart - (gapEnd - gapStart);
    }
    return std::clamp<std::int64_t>(old, 0, static_cast<std::int64_t>(old_.size()));
  }

  // The fine search over the gap, a piece at a time, each against a window
  // of the old file around where the piece before left the alignment.
  bool EncodeGap(const Bytes& bytes, std::int64_t start, std::int64_t gapStart, std::int64_t gapEnd,
                 std::int64_t predicted, RangeResult& result, Bytes& differences) {
    const std::int64_t oldSize = static_cast<std::int64_t>(old_.size());
    Bytes window;
    for (std::int64_t piece = gapStart; piece < gapEnd;) {
      const std::int64_t length = std::min(gapEnd - piece, static_cast<std::int64_t>(settings_.finePiece));
      const std::int64_t margin = std::max(kShortestMargin, length);
      const std::int64_t low = std::max<std::int64_t>(0, predicted - margin);
      const std::int64_t high = std::min(oldSize, predicted + length + margin);
      window.resize(static_cast<std::size_t>(high - low));
      if (!old_.Read(static_cast<std::uint64_t>(low), window.size(), window.data())) return false;
      const unsigned char* newBytes = bytes.data() + piece;
      for (const DeltaSegment& local :
           FindDeltaSegments(window.data(), high - low, newBytes, length, predicted - low)) {
        AppendSegmentBytes(local, window.data() + local.oldStart, newBytes + local.newStart, differences,
                           result.insertions);
        result.segments.push_back({start + piece + local.newStart, low + local.oldStart, local.copy, local.insert});
        predicted = low + local.oldStart + local.copy;
      }
      piece += length;
    }
    return true;
  }

  const BlockHashIndex& index_;
  OldFileReader old_;
  const LargeDeltaSettings& settings_;
};

// Encodes the range at `start` of the new file: its own streams on the two
// files, so that ranges run apart.
RangeResult EncodeRange(const BlockHashIndex& index, const std::wstring& oldPath, const std::wstring& newPath,
                        const LargeDeltaSettings& settings, std::uint64_t start, std::uint64_t size) {
  const platform::UniqueFile old(platform::OpenFile(oldPath, "rb"));
  const platform::UniqueFile neu(platform::OpenFile(newPath, "rb"));
  Bytes bytes(static_cast<std::size_t>(size));
  if (!old || !neu || !platform::SeekTo(neu.get(), start) ||
      std::fread(bytes.data(), 1, bytes.size(), neu.get()) != bytes.size()) {
    return RangeResult{};
  }
  return RangeEncoder(index, old.get(), settings).Encode(static_cast<std::int64_t>(start), bytes);
}

// Large files are encoded one at a time, whatever the number of threads
// asking: each encode already runs a worker on every core, and holds its
// own index and a range and a window per worker, so two at once would only
// double the memory.
std::mutex& OneLargeEncodeAtATime() {
  static std::mutex turn;
  return turn;
}

}  // namespace

bool EncodeLargeDelta(const std::wstring& oldPath, const std::wstring& newPath, const LargeDeltaSettings& settings,
                      LargeDelta& out) {
  const std::lock_guard<std::mutex> turn(OneLargeEncodeAtATime());
  BlockHashIndex index;
  std::optional<std::uint64_t> newSize;
  {
    const platform::UniqueFile old(platform::OpenFile(oldPath, "rb"));
    const platform::UniqueFile neu(platform::OpenFile(newPath, "rb"));
    if (!old || !neu) return false;
    newSize = platform::SizeOfStream(neu.get());
    const std::optional<std::uint64_t> oldSize = platform::SizeOfStream(old.get());
    if (!newSize || !oldSize ||
        !index.Build(old.get(), settings.stride != 0 ? settings.stride : StrideFor(*oldSize))) {
      return false;
    }
  }
  const unsigned workers =
      settings.workers != 0 ? settings.workers : std::max(1u, std::thread::hardware_concurrency());
  // The control stream too is compressed as the triples come, so that none
  // of the streams is held whole.
  Bytes control;
  ControlWriter controlWriter(control);
  ZlibAppender controlStream(out.streams[package::kControlStream], Z_BEST_COMPRESSION);
  ZlibAppender differences(out.streams[package::kDifferenceStream], Z_BEST_COMPRESSION);
  ZlibAppender insertions(out.streams[package::kInsertionStream], Z_BEST_COMPRESSION);
  uLong crc = crc32(0, Z_NULL, 0);
  std::uint64_t encoded = 0;
  // A batch of ranges, one for each worker, then their results in order:
  // what is held at once stays within a batch.
  std::vector<RangeResult> batch;
  for (std::uint64_t next = 0; next < *newSize;) {
    std::vector<std::uint64_t> starts;
    for (unsigned i = 0; i < workers && next < *newSize; ++i, next += settings.rangeSize) starts.push_back(next);
    batch.assign(starts.size(), RangeResult{});
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      threads.emplace_back([&, i] {
        batch[i] = EncodeRange(index, oldPath, newPath, settings, starts[i],
                               std::min(settings.rangeSize, *newSize - starts[i]));
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const RangeResult& range : batch) {
      if (!range.ok) return false;
      for (const DeltaSegment& segment : range.segments) controlWriter.Add(segment);
      if (!controlStream.Add(control.data(), control.size()) ||
          !differences.Add(range.runs.data(), range.runs.size()) ||
          !insertions.Add(range.insertions.data(), range.insertions.size())) {
        return false;
      }
      control.clear();
      crc = crc32_combine(crc, range.crc, static_cast<z_off_t>(range.size));
      encoded += range.size;
    }
  }
  controlWriter.Finish();
  if (encoded != *newSize || !controlStream.Add(control.data(), control.size()) || !controlStream.Finish() ||
      !differences.Finish() || !insertions.Finish()) {
    return false;
  }
  out.oldFile = {index.size(), index.crc()};
  out.newFile = {*newSize, static_cast<std::uint32_t>(crc)};
  return true;
}

}  // namespace delta
