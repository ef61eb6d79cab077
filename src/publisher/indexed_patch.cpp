// Indexing a patch: one pass over the records for the index (a whole file's
// stream inflated for its size, runs of small whole files and of small
// deltas compressed together to see whether solid streams are smaller,
// the streams that zlib compressed well tried with LZMA),
// one to append the index and the data after them, and a move of the
// indexed package down onto the records' place.
#include "publisher/indexed_patch.h"

#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "delta/zlib_appender.h"
#include "package/index_writer.h"
#include "package/layout.h"
#include "package/package_reader.h"
#include "package/trailer.h"
#include "packer/record_output.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/spill_file.h"
#include "platform/unique_file.h"
#include "publisher/counting_sink.h"
#include "publisher/inflated_streams.h"
#include "publisher/lzma_encoder.h"

namespace publisher {
namespace {

// Files up to this size share a solid stream with the small files before
// them, up to this many bytes of content a stream: deflate's window is
// 32 KiB, so a larger file gains little from the files before it, and a
// stream of a few MiB keeps the bar moving.
constexpr std::uint64_t kLargestSolidFile = std::uint64_t{64} * 1024;
constexpr std::uint64_t kLargestSolidStream = std::uint64_t{4} << 20;
// Deltas whose streams take up to this many bytes share a run's solid
// streams, up to kLargestSolidStream of their own streams a run: a
// hotfix's deltas are a few dozen bytes of each kind, which their own
// zlib streams' headers, checks and code tables double.
constexpr std::uint64_t kLargestSolidDelta = std::uint64_t{64} * 1024;
// zlib's strongest level for the solid streams: they are small entries'.
constexpr int kSolidLevel = 9;

// One record read back: its head as the index will say it, where its data
// lies among the records, its delta streams' own lengths there, and the
// LZMA streams chosen for its data (or its solid run's).
struct Described {
  package::RecordKind kind;
  package::RecordHead head;
  std::uint64_t offset;
  std::uint64_t length;
  std::array<std::uint32_t, package::kDeltaStreamCount> ownStreams;
  std::size_t opensRun;  // the run whose solid streams its data is, or kNoRun
  bool inRun = false;  // one of several ways to build one file, or to remove one
  std::array<std::optional<LzmaEncoded>, package::kDeltaStreamCount> lzma{};
};
constexpr std::size_t kNoRun = static_cast<std::size_t>(-1);

// Solid entries of one kind, in package order, whatever stands between.
struct Run {
  std::vector<std::size_t> members;
  std::size_t streams;  // 1 for files, one of each kind for deltas
};

bool IsDelta(package::RecordKind kind) {
  return kind == package::RecordKind::kDelta || kind == package::RecordKind::kBasedDelta;
}

// Reads every record of `records` from `bounds.start` to `bounds.end` (no
// trailer) into `described`.
bool DescribeRecords(std::FILE* records, const package::PackageBounds& bounds, std::vector<Described>& described) {
  package::PackageReader reader;
  if (reader.Open(records, bounds) != package::OpenResult::kRecords) return false;
  for (;;) {
    const std::optional<std::uint64_t> start = platform::PositionOf(records);
    if (!start) return false;
    if (*start == bounds.end) return true;
    package::RecordHead head;
    const package::RecordKind kind = reader.Next(head);
    const std::optional<std::uint64_t> dataStart = platform::PositionOf(records);
    if (!dataStart) return false;
    if (kind == package::RecordKind::kFile) {
      CountingSink sink;
      if (package::InflateRecordStream(records, sink) != package::InflateResult::kComplete) return false;
      head.newFile.size = sink.size;
    } else if (IsDelta(kind)) {
      std::uint64_t length = 0;
      for (const std::uint32_t stream : head.streamLengths) length += stream;
      if (!platform::SeekTo(records, *dataStart + length)) return false;
    }
    const std::optional<std::uint64_t> dataEnd = platform::PositionOf(records);
    if (!dataEnd || *dataEnd > bounds.end) return false;
    head.dataLength = *dataEnd - *dataStart;
    described.push_back(Described{kind, head, *dataStart, head.dataLength, head.streamLengths, kNoRun});
  }
}

// Hands a record's inflated stream on to a solid stream.
class ToSolidStream final : public package::InflateSink {
 public:
  explicit ToSolidStream(delta::ZlibAppender& stream) : stream_(stream) {}
  bool Write(const unsigned char* bytes, std::size_t count) override { return stream_.Add(bytes, count); }

 private:
  delta::ZlibAppender& stream_;
};

// Counts what a solid stream's compression gives, or writes it on.
class SolidOutput final : public packer::RecordOutput {
 public:
  explicit SolidOutput(std::FILE* target) : target_(target) {}
  bool Write(const void* bytes, std::size_t count) override {
    size += count;
    return target_ == nullptr || std::fwrite(bytes, 1, count, target_) == count;
  }
  std::uint64_t size = 0;

 private:
  std::FILE* target_;
};

// Compresses stream `stream` of every member of `run` (a whole file's one
// stream, or one kind of a delta's three) as one solid stream, written to
// `target` when it is not null. Its bytes, or nothing when a stream cannot
// be read back or a write fails.
std::optional<std::uint64_t> SolidStream(std::FILE* records, const std::vector<Described>& described, const Run& run,
                                         std::size_t stream, std::FILE* target) {
  SolidOutput output(target);
  delta::ZlibAppender solid(output, kSolidLevel);
  ToSolidStream sink(solid);
  for (const std::size_t member : run.members) {
    const Described& record = described[member];
    std::uint64_t offset = record.offset;
    for (std::size_t before = 0; before < stream; ++before) offset += record.ownStreams[before];
    if (!platform::SeekTo(records, offset) ||
        package::InflateRecordStream(records, sink) != package::InflateResult::kComplete) {
      return std::nullopt;
    }
  }
  if (!solid.Finish()) return std::nullopt;
  return output.size;
}

// Whether `record` may share a solid run, and what it adds to the run's
// bound: a small file's content, a small delta's own streams.
std::optional<std::uint64_t> SolidShare(const Described& record, bool files) {
  // A file's alternatives stay out of every run: the update passes over
  // the ways it does not take unread.
  if (record.inRun) return std::nullopt;
  if (files && record.kind == package::RecordKind::kFile && record.head.newFile.size <= kLargestSolidFile) {
    return record.head.newFile.size;
  }
  if (!files && IsDelta(record.kind) && record.length <= kLargestSolidDelta) return record.length;
  return std::nullopt;
}

// Makes each run of records (`runs`, one a record) one entry and its
// alternatives: a whole file last, since only a delta or a copy names the
// new file's CRC-32 that the run shares, and once, since a second would be
// the same bytes. False when `runs` does not describe the records.
bool MarkAlternatives(const std::vector<std::size_t>& runs, std::vector<Described>& described, RunCounts& counts) {
  if (runs.empty()) return true;
  if (runs.size() != described.size()) return false;
  std::vector<Described> marked;
  for (std::size_t first = 0; first < described.size();) {
    std::size_t end = first;
    while (end < described.size() && runs[end] == runs[first]) ++end;
    std::vector<Described> run;
    std::optional<Described> whole;
    for (std::size_t i = first; i < end; ++i) {
      if (described[i].kind != package::RecordKind::kFile) {
        run.push_back(described[i]);
      } else if (!whole) {
        whole = described[i];
      } else {
        ++counts.repeatedWholes;
      }
    }
    if (whole) run.push_back(*whole);
    counts.alternatives += run.size() - 1;
    for (std::size_t i = 0; i < run.size(); ++i) {
      run[i].head.alternative = i > 0;
      run[i].inRun = run.size() > 1;
      marked.push_back(run[i]);
    }
    first = end;
  }
  described = std::move(marked);
  return true;
}

// The runs of small files, or of small deltas, in package order: each run
// takes the next entries that may share one, up to kLargestSolidStream.
std::vector<Run> CandidateRuns(const std::vector<Described>& described, bool files) {
  std::vector<Run> runs;
  std::uint64_t bound = 0;
  for (std::size_t i = 0; i < described.size(); ++i) {
    const std::optional<std::uint64_t> share = SolidShare(described[i], files);
    if (!share) continue;
    if (runs.empty() || bound + *share > kLargestSolidStream) {
      runs.push_back(Run{{}, files ? std::size_t{1} : package::kDeltaStreamCount});
      bound = 0;
    }
    runs.back().members.push_back(i);
    bound += *share;
  }
  return runs;
}

// Makes each run of two or more small files, and of small deltas, solid
// where its streams are smaller than the members' own together: the first
// member then carries the run's streams' lengths, the others 0s.
bool ChooseSolidStreams(std::FILE* records, std::vector<Described>& described, std::vector<Run>& chosen) {
  for (const bool files : {true, false}) {
    for (Run& run : CandidateRuns(described, files)) {
      if (run.members.size() < 2) continue;
      std::uint64_t own = 0;
      for (const std::size_t member : run.members) own += described[member].length;
      std::array<std::uint64_t, package::kDeltaStreamCount> lengths{};
      std::uint64_t solid = 0;
      for (std::size_t stream = 0; stream < run.streams; ++stream) {
        const std::optional<std::uint64_t> length = SolidStream(records, described, run, stream, nullptr);
        if (!length || *length > std::numeric_limits<std::uint32_t>::max()) return false;
        lengths[stream] = *length;
        solid += *length;
      }
      if (solid >= own) continue;
      for (const std::size_t member : run.members) {
        package::RecordHead& head = described[member].head;
        const bool opens = member == run.members.front();
        head.solid = true;
        head.dataLength = opens ? solid : 0;
        if (!files) {
          for (std::size_t stream = 0; stream < run.streams; ++stream) {
            head.streamLengths[stream] = opens ? static_cast<std::uint32_t>(lengths[stream]) : 0;
          }
        }
      }
      described[run.members.front()].opensRun = chosen.size();
      chosen.push_back(std::move(run));
    }
  }
  return true;
}

// Streams that zlib leaves at this many bytes or more of every 64 of their
// own are not tried with LZMA: deflate found little in them (media), and
// LZMA would find little more, slowly.
constexpr std::uint64_t kDeflatedEnough = 62;
// Streams decoded to fewer bytes than this are not tried either: on the
// real releases LZMA won nothing worth its encoding time below it (a
// minetest patch 86 bytes larger, made in half the time, with 16 KiB).
constexpr std::uint64_t kSmallestLzmaStream = std::uint64_t{16} * 1024;
// Nor are streams decoded to more than this: LZMA encodes about half a MiB
// a second here, on one thread, so a large file's inserted bytes (a GiB
// and more between two releases of an archive) would take hours.
constexpr std::uint64_t kLargestLzmaStream = std::uint64_t{8} * 1024 * 1024;

// Whether an LZMA stream of `lzma` bytes is worth its slower decoding in
// place of a zlib stream of `zlib` bytes: it must save a 32nd at least.
bool LzmaPays(std::uint64_t lzma, std::uint64_t zlib) { return lzma + zlib / 32 + 16 <= zlib; }

// Encodes the `size` bytes of the zlib streams at `starts` with LZMA where
// zlib compressed them into `zlib` bytes enough to try and LZMA is smaller
// by enough. Nothing when LZMA is not chosen; false when reading or
// encoding fails.
bool TryLzma(std::FILE* records, std::vector<std::uint64_t> starts, std::uint64_t size, std::uint64_t zlib,
             platform::SpillFile& spill, std::uint64_t& spillSize, std::optional<LzmaEncoded>& chosen,
             std::uint32_t largestDictionary = package::kLargestLzmaDictionary) {
  chosen.reset();
  if (size < kSmallestLzmaStream || size > kLargestLzmaStream || zlib * 64 >= size * kDeflatedEnough) return true;
  InflatedStreams source(records, std::move(starts));
  const std::optional<LzmaEncoded> encoded = EncodeLzma(source, size, spill, spillSize, largestDictionary);
  if (!encoded) return false;
  if (LzmaPays(encoded->length(), zlib)) chosen = encoded;
  return true;
}

// Chooses LZMA for each stream that a record's data opens, its own (a whole
// file's, each of a delta's three) or a solid run's, where it pays
// (TryLzma). Sets the heads' codecs and lengths to match.
bool ChooseCodecs(std::FILE* records, std::vector<Described>& described, const std::vector<Run>& runs,
                  platform::SpillFile& spill, std::uint64_t& spillSize) {
  for (Described& record : described) {
    package::RecordHead& head = record.head;
    if (record.kind == package::RecordKind::kFile && (!head.solid || record.opensRun != kNoRun)) {
      std::vector<std::uint64_t> starts;
      std::uint64_t size = 0;
      if (head.solid) {
        for (const std::size_t member : runs[record.opensRun].members) {
          starts.push_back(described[member].offset);
          size += described[member].head.newFile.size;
        }
      } else {
        starts.push_back(record.offset);
        size = head.newFile.size;
      }
      if (!TryLzma(records, std::move(starts), size, head.dataLength, spill, spillSize, record.lzma[0])) return false;
      if (record.lzma[0]) {
        head.codecs[0] = package::StreamCodec::kLzma;
        head.dataLength = record.lzma[0]->length();
      }
    } else if (IsDelta(record.kind) && (!head.solid || record.opensRun != kNoRun)) {
      // A solid run's streams take each member's stream of a kind; a check
      // keeps a copy of them where each delta begins, and the update holds
      // the three at once, so their dictionaries are smaller.
      const std::vector<std::size_t> members =
          head.solid ? runs[record.opensRun].members : std::vector<std::size_t>{static_cast<std::size_t>(&record - described.data())};
      const std::uint32_t largest =
          head.solid ? package::kLargestSolidDeltaLzmaDictionary : package::kLargestLzmaDictionary;
      for (std::size_t i = 0; i < package::kDeltaStreamCount; ++i) {
        std::vector<std::uint64_t> starts;
        std::uint64_t size = 0;
        for (const std::size_t member : members) {
          std::uint64_t offset = described[member].offset;
          for (std::size_t before = 0; before < i; ++before) offset += described[member].ownStreams[before];
          CountingSink counted;
          if (!platform::SeekTo(records, offset) ||
              package::InflateRecordStream(records, counted) != package::InflateResult::kComplete) {
            return false;
          }
          starts.push_back(offset);
          size += counted.size;
        }
        const std::uint64_t zlib = head.solid ? head.streamLengths[i] : record.ownStreams[i];
        if (!TryLzma(records, std::move(starts), size, zlib, spill, spillSize, record.lzma[i], largest)) return false;
        // A delta's stream lengths are u32s.
        if (record.lzma[i] && record.lzma[i]->length() > std::numeric_limits<std::uint32_t>::max()) record.lzma[i].reset();
        if (!record.lzma[i]) continue;
        head.codecs[i] = package::StreamCodec::kLzma;
        head.dataLength -= head.streamLengths[i];
        head.streamLengths[i] = static_cast<std::uint32_t>(record.lzma[i]->length());
        head.dataLength += head.streamLengths[i];
      }
    }
  }
  return true;
}

// Writes an LZMA stream: its head, then its data from the spill file.
bool WriteLzma(const LzmaEncoded& encoded, const platform::SpillFile& spill, std::FILE* target) {
  if (std::fwrite(encoded.head.data(), 1, encoded.head.size(), target) != encoded.head.size()) return false;
  unsigned char buffer[64 * 1024];
  for (std::uint64_t done = 0; done < encoded.dataLength;) {
    const std::uint64_t left = encoded.dataLength - done;
    const std::size_t step = left < sizeof buffer ? static_cast<std::size_t>(left) : sizeof buffer;
    if (spill.ReadAt(buffer, step, encoded.offset + done) != step || std::fwrite(buffer, 1, step, target) != step) {
      return false;
    }
    done += step;
  }
  return true;
}

// Copies `length` bytes from `from` at `offset` to `to` at its position.
bool CopyBytes(std::FILE* from, std::uint64_t offset, std::uint64_t length, std::FILE* to) {
  if (!platform::SeekTo(from, offset)) return false;
  unsigned char buffer[64 * 1024];
  while (length > 0) {
    const std::size_t step = length < sizeof buffer ? static_cast<std::size_t>(length) : sizeof buffer;
    if (std::fread(buffer, 1, step, from) != step || std::fwrite(buffer, 1, step, to) != step) return false;
    length -= step;
  }
  return true;
}

// Writes the data of every record after the index: its own bytes, or for
// the entry that opens a solid run, the run's streams, made again as they
// were measured (zlib gives the same bytes for the same input and level).
bool WriteData(std::FILE* records, const std::vector<Described>& described, const std::vector<Run>& runs,
               const platform::SpillFile& spill, std::FILE* target) {
  for (const Described& record : described) {
    if (!record.head.solid) {
      // Each of its streams as it was made, or as LZMA made it again.
      const std::size_t streams = IsDelta(record.kind) ? std::size_t{package::kDeltaStreamCount} : 1;
      std::uint64_t offset = record.offset;
      for (std::size_t i = 0; i < streams; ++i) {
        const std::uint64_t length = IsDelta(record.kind) ? record.ownStreams[i] : record.length;
        if (record.lzma[i] ? !WriteLzma(*record.lzma[i], spill, target) : !CopyBytes(records, offset, length, target)) {
          return false;
        }
        offset += length;
      }
      continue;
    }
    if (record.opensRun == kNoRun) continue;
    std::uint64_t written = 0;
    for (std::size_t stream = 0; stream < runs[record.opensRun].streams; ++stream) {
      if (record.lzma[stream]) {
        if (!WriteLzma(*record.lzma[stream], spill, target)) return false;
        written += record.lzma[stream]->length();
        continue;
      }
      const std::optional<std::uint64_t> length = SolidStream(records, described, runs[record.opensRun], stream, target);
      if (!length) return false;
      written += *length;
    }
    if (written != record.head.dataLength) return false;
  }
  return true;
}

}  // namespace

bool IndexPackage(std::FILE* target, const std::wstring& targetPath, std::uint64_t start,
                  const std::vector<std::size_t>& runs, RunCounts* counts) {
  const std::optional<std::uint64_t> end = std::fflush(target) == 0 ? platform::PositionOf(target) : std::nullopt;
  const platform::UniqueFile records(platform::OpenFile(targetPath, "rb"));
  if (!end || !records) return false;
  std::vector<Described> described;
  std::vector<Run> solidRuns;
  RunCounts found;
  if (!DescribeRecords(records.get(), package::PackageBounds{start, *end}, described) ||
      !MarkAlternatives(runs, described, found) || !ChooseSolidStreams(records.get(), described, solidRuns)) {
    return false;
  }
  // The LZMA streams wait in a spill file beside the patch until the
  // index, which gives their lengths, is written.
  platform::SpillFile spill;
  std::uint64_t spillSize = 0;
  if (!spill.Open(platform::SpillFolderBeside(target)) ||
      !ChooseCodecs(records.get(), described, solidRuns, spill, spillSize)) {
    return false;
  }
  if (counts != nullptr) *counts = found;
  package::IndexWriter index;
  for (const Described& record : described) {
    if (!index.Add(record.kind, record.head)) return false;
  }
  // Appended after the records first, then moved onto their place: the
  // index's size is known only once it is written.
  if (!index.Write(target) || !WriteData(records.get(), described, solidRuns, spill, target)) return false;
  const std::optional<std::uint64_t> indexedEnd = std::fflush(target) == 0 ? platform::PositionOf(target) : std::nullopt;
  if (!indexedEnd) return false;
  const std::uint64_t length = *indexedEnd - *end;
  if (start + length + package::kTrailerSize >= package::kMaxCarrierSize) return false;
  const platform::UniqueFile moved(platform::OpenFile(targetPath, "r+b"));
  if (!moved || !platform::SeekTo(moved.get(), start) || !CopyBytes(records.get(), *end, length, moved.get()) ||
      !package::WritePackageTrailer(moved.get(), static_cast<std::uint32_t>(length)) || std::fflush(moved.get()) != 0) {
    return false;
  }
  return platform::TruncateFile(moved.get(), start + length + package::kTrailerSize);
}

}  // namespace publisher
