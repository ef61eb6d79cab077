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
// The index's memory at most, whatever the old size: the stride grows with
// the old file so that its samples fit.
constexpr std::uint64_t kIndexBytes = std::uint64_t{256} << 20;
// Denser than this would sample no stretch that the matcher keeps: every
// stretch of kShortestMatch bytes already holds a sampled window.
constexpr std::uint64_t kShortestStride = kShortestMatch - RollingHash::kHashWindow;
// The fine search starts on pieces of this many new bytes, each against a
// window of old bytes this wide on each side at least; the pieces grow to
// settings.finePiece while they find much, and drop back when they do not.
constexpr std::int64_t kFirstPiece = std::int64_t{64} * 1024;
constexpr std::int64_t kShortestMargin = std::int64_t{4} * 1024;
// A piece finds little when fewer than one of this many of its bytes come
// from the old file unchanged, not counting this many of each copy's, what
// its triple costs: short copies found by chance in text of one vocabulary
// are worth no more than the compression of the same bytes inserted.
constexpr std::int64_t kLittleFound = 8;
constexpr std::int64_t kSegmentCost = 32;
// Fewer bytes left of a gap are inserted unsearched: a copy found in them
// would cost about as much as they do, and a search on the window around
// them, thousands of times in a file that changed all over, far more.
constexpr std::int64_t kShortestSearched = 64;
// The last bytes of a gap before a match, this many at most, are searched
// however little the pieces before them found: the bytes just before a
// match are those most likely changed in place.
constexpr std::int64_t kSearchedTail = std::int64_t{64} * 1024;

std::uint64_t StrideFor(std::uint64_t oldSize) {
  std::uint64_t stride = kShortestStride;
  while (BlockHashIndex::BytesFor(oldSize, stride) > kIndexBytes) stride += stride / 8;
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
      const Match* before = i > 0 ? &matches[i - 1] : nullptr;
      const Match* after = i < matches.size() ? &matches[i] : nullptr;
      const std::int64_t gapEnd = after ? after->newStart : static_cast<std::int64_t>(bytes.size());
      if (gapEnd > at && !EncodeGap(bytes, start, at, gapEnd, before, after, result, differences)) return result;
      if (!after) break;
      AddSegment(result.segments, {start + after->newStart, after->oldStart, after->length, 0});
      differences.insert(differences.end(), static_cast<std::size_t>(after->length), 0);
      at = after->newStart + after->length;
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
          // Too short: the windows that start within it would mostly hit
          // the same old bytes again (a run of zeros whose first copy in
          // the old file is short), so the scan goes on past them.
          if (forward > window && at + forward + window <= size) {
            at += forward - window + 1;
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

  // Adds a segment, joined to the one before where it carries on from it:
  // a copy that goes on where the one before ends, in both files, or bytes
  // inserted after it.
  static void AddSegment(std::vector<DeltaSegment>& segments, const DeltaSegment& segment) {
    if (!segments.empty()) {
      DeltaSegment& last = segments.back();
      const bool follows = last.newStart + last.copy + last.insert == segment.newStart;
      if (follows && segment.copy == 0) {
        last.insert += segment.insert;
        return;
      }
      if (follows && last.insert == 0 && last.oldStart + last.copy == segment.oldStart) {
        last.copy += segment.copy;
        last.insert = segment.insert;
        return;
      }
    }
    segments.push_back(segment);
  }

  // The gap new[gapStart, gapEnd) of the range, between the matches
  // `before` and `after` (either may be missing). A second look near each
  // match first: the bytes right after `before` and right before `after`
  // that mostly agree with the old file along that match are copied with
  // differences (bytes changed in place); the fine search takes the rest.
  bool EncodeGap(const Bytes& bytes, std::int64_t start, std::int64_t gapStart, std::int64_t gapEnd,
                 const Match* before, const Match* after, RangeResult& result, Bytes& differences) {
    std::int64_t forward = 0;
    if (before) {
      const std::int64_t oldEnd = before->oldStart + before->length;
      forward = static_cast<std::int64_t>(old_.AgreeingForward(
          static_cast<std::uint64_t>(oldEnd), bytes.data() + gapStart, static_cast<std::uint64_t>(gapEnd - gapStart)));
      if (forward > 0 && !CopyWithDifferences(bytes, start, gapStart, oldEnd, forward, result, differences)) {
        return false;
      }
    }
    std::int64_t backward = 0;
    if (after) {
      const std::uint64_t left = static_cast<std::uint64_t>(gapEnd - gapStart - forward);
      backward = static_cast<std::int64_t>(
          old_.AgreeingBackward(static_cast<std::uint64_t>(after->oldStart), bytes.data() + gapEnd, left));
    }
    // Where the searched bytes most likely stand in the old file: after the
    // match before, else before the match after, else at the same offset.
    std::int64_t predicted = start + gapStart;
    if (before) {
      predicted = before->oldStart + before->length + forward;
    } else if (after) {
      predicted = after->oldStart - (gapEnd - gapStart);
    }
    predicted = std::clamp<std::int64_t>(predicted, 0, static_cast<std::int64_t>(old_.size()));
    const std::optional<std::int64_t> oldAtEnd =
        after ? std::optional<std::int64_t>(after->oldStart - backward) : std::nullopt;
    const std::int64_t from = gapStart + forward;
    const std::int64_t to = gapEnd - backward;
    if (to - from >= kShortestSearched) {
      if (!SearchGap(bytes, start, from, to, predicted, oldAtEnd, result, differences)) return false;
    } else if (to > from) {
      result.insertions.insert(result.insertions.end(), bytes.begin() + from, bytes.begin() + to);
      AddSegment(result.segments, {start + from, predicted, 0, to - from});
    }
    return backward == 0 || CopyWithDifferences(bytes, start, gapEnd - backward, after->oldStart - backward, backward,
                                                result, differences);
  }

  // new[at, +length) of the range as a copy of old[oldStart, +length) with
  // differences.
  bool CopyWithDifferences(const Bytes& bytes, std::int64_t start, std::int64_t at, std::int64_t oldStart,
                           std::int64_t length, RangeResult& result, Bytes& differences) {
    Bytes old(static_cast<std::size_t>(length));
    if (!old_.Read(static_cast<std::uint64_t>(oldStart), old.size(), old.data())) return false;
    const DeltaSegment segment{start + at, oldStart, length, 0};
    AppendSegmentBytes(segment, old.data(), bytes.data() + at, differences, result.insertions);
    AddSegment(result.segments, segment);
    return true;
  }

  // The fine search over the gap, a piece at a time, each against a window
  // of the old file around where the piece before left the alignment.
  // Where pieces find little, the bytes after them are inserted unsearched,
  // twice as many after each such piece, so that new content costs a few
  // small searches, not a second a MiB; the gap's last bytes are searched
  // before the match after it all the same.
  // `predicted` is where new[gapStart] most likely stands in the old file
  // (within it); `oldAtEnd`, where new[gapEnd] stands if a match follows.
  bool SearchGap(const Bytes& bytes, std::int64_t start, std::int64_t gapStart, std::int64_t gapEnd,
                 std::int64_t predicted, std::optional<std::int64_t> oldAtEnd, RangeResult& result,
                 Bytes& differences) {
    const std::int64_t oldSize = static_cast<std::int64_t>(old_.size());
    const std::int64_t longestPiece = static_cast<std::int64_t>(settings_.finePiece);
    std::int64_t pieceLength = std::min(kFirstPiece, longestPiece);
    std::int64_t unsearched = 0;  // bytes to insert before the next search
    std::int64_t nextSkip = kFirstPiece;
    Bytes window;
    for (std::int64_t piece = gapStart; piece < gapEnd;) {
      const std::int64_t searchFrom = oldAtEnd ? std::max(piece, gapEnd - kSearchedTail) : gapEnd;
      if (unsearched > 0 && piece < searchFrom) {
        const std::int64_t inserted = std::min(unsearched, searchFrom - piece);
        result.insertions.insert(result.insertions.end(), bytes.begin() + piece, bytes.begin() + piece + inserted);
        AddSegment(result.segments, {start + piece, predicted, 0, inserted});
        piece += inserted;
        unsearched -= inserted;
        continue;
      }
      const std::int64_t length = std::min(gapEnd - piece, pieceLength);
      if (oldAtEnd && piece >= searchFrom && unsearched > 0) {
        // After bytes inserted unsearched, the gap's end is looked for
        // right before the match after it.
        predicted = std::max<std::int64_t>(0, *oldAtEnd - (gapEnd - piece));
      }
      const std::int64_t margin = std::max(kShortestMargin, length);
      const std::int64_t low = std::clamp<std::int64_t>(predicted - margin, 0, oldSize);
      const std::int64_t high = std::min(oldSize, std::max(low, predicted) + length + margin);
      window.resize(static_cast<std::size_t>(high - low));
      if (!old_.Read(static_cast<std::uint64_t>(low), window.size(), window.data())) return false;
      const unsigned char* newBytes = bytes.data() + piece;
      std::int64_t found = 0;
      for (const DeltaSegment& local :
           FindDeltaSegments(window.data(), high - low, newBytes, length, predicted - low)) {
        const std::size_t differencesBefore = differences.size();
        AppendSegmentBytes(local, window.data() + local.oldStart, newBytes + local.newStart, differences,
                           result.insertions);
        AddSegment(result.segments, {start + piece + local.newStart, low + local.oldStart, local.copy, local.insert});
        predicted = low + local.oldStart + local.copy;
        const std::int64_t unchanged = std::count(
            differences.begin() + static_cast<std::ptrdiff_t>(differencesBefore), differences.end(), 0);
        found += std::max<std::int64_t>(0, unchanged - kSegmentCost);
      }
      if (found * kLittleFound < length) {
        unsearched = nextSkip;
        nextSkip *= 2;
        pieceLength = std::min(kFirstPiece, longestPiece);
      } else {
        unsearched = 0;
        nextSkip = kFirstPiece;
        pieceLength = std::min(2 * pieceLength, longestPiece);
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
  // Joins a batch's results to the streams, in order.
  const auto append = [&](const std::vector<RangeResult>& ranges) {
    for (const RangeResult& range : ranges) {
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
    return true;
  };
  // A batch of ranges, one for each worker; their results are compressed
  // into the streams, in order, while the workers encode the next batch,
  // since compressing what a file has new takes as long as finding it.
  // What is held at once stays within two batches.
  std::vector<RangeResult> batch;
  std::vector<RangeResult> appending;
  bool appended = true;
  std::thread appender;
  const auto appendedSoFar = [&] {
    if (appender.joinable()) appender.join();
    return appended;
  };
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
    if (!appendedSoFar()) return false;
    appending = std::move(batch);
    appender = std::thread([&] { appended = append(appending); });
  }
  if (!appendedSoFar()) return false;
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
