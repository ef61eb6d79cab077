// The walk over a patch's records with the package layer's reader.
#include "publisher/package_walk.h"

#include <algorithm>
#include <vector>

#include "package/layout.h"
#include "package/record_reader.h"
#include "package/work_summary.h"
#include "platform/file_position.h"
#include "publisher/counting_sink.h"
#include "publisher/path_text.h"

namespace publisher {
namespace {

// Takes what a delta builds and keeps nothing: the reader's checks of
// every triple against the sizes are what the walk wants.
class DiscardingTarget final : public package::DeltaTarget {
 public:
  bool Copy(std::uint64_t, const unsigned char*, std::size_t) override { return true; }
  bool Insert(const unsigned char*, std::size_t) override { return true; }
};

// Reached only once the locate result is not kFound. Any result other than the two named here
// reads as a payload length reaching before the file's start.
WalkFault FaultOf(package::LocateResult result) {
  switch (result) {
    case package::LocateResult::kNoPackage:
      return WalkFault::kNoPackage;
    case package::LocateResult::kTooLarge:
      return WalkFault::kTooLarge;
    default:
      return WalkFault::kLengthBeforeStart;
  }
}

// Reached from ReadRecord only for a kind that is not a file writer, removal, folder, trailer tag,
// misplaced data or work summary. Any such kind not named here counts as a record cut short.
WalkFault FaultOf(package::RecordKind kind) {
  switch (kind) {
    case package::RecordKind::kUnknownTag:
      return WalkFault::kUnknownTag;
    case package::RecordKind::kEmptyPath:
      return WalkFault::kEmptyPath;
    default:
      return WalkFault::kRecordCutShort;
  }
}

// Only results other than kComplete arrive here. Anything but kCutShort, whether bad data or a
// wrong Adler-32, is treated as damage.
WalkFault FaultOf(package::InflateResult result) {
  return result == package::InflateResult::kCutShort ? WalkFault::kStreamCutShort : WalkFault::kStreamDamaged;
}

// Reads the stream of a "file" or a delta record; on kBadDelta, `delta`
// says what was wrong.
WalkFault ReadStream(package::PackageReader& reader, const package::RecordHead& head, package::RecordKind kind,
                     WalkedRecord& record, package::DeltaResult& delta) {
  std::FILE* const patch = reader.file();
  // Delta instructions are checked against the head's sizes without being inflated into a file.
  // Every other stream-bearing kind is inflated, and its length is counted.
  if (kind == package::RecordKind::kDelta || kind == package::RecordKind::kBasedDelta) {
    DiscardingTarget target;
    delta = package::ReadDeltaInstructions(patch, head, target);
    switch (delta) {
      case package::DeltaResult::kComplete:
        // The target keeps nothing, so the written size comes from the head. A complete read means
        // the triples reached exactly that size; falling short yields kShortOfNewSize instead.
        record.size = head.newFile.size;
        return WalkFault::kNone;
      case package::DeltaResult::kDamaged:
        return WalkFault::kStreamDamaged;
      case package::DeltaResult::kCutShort:
        return WalkFault::kStreamCutShort;
      // Every bounds or shape fault of the triples lands here. `delta` keeps the exact result so
      // that DeltaFaultText can name it.
      default:
        return WalkFault::kBadDelta;
    }
  }
  // The sink only counts inflated bytes. That count becomes record.size, which ReadRecord compares
  // with the index's size for a whole file.
  CountingSink sink;
  const package::InflateResult inflated = reader.InflateContent(sink);
  if (inflated != package::InflateResult::kComplete) return FaultOf(inflated);
  record.size = sink.size;
  return WalkFault::kNone;
}

// Reads one record at the stream's position into `record`. Returns kNone
// for a whole record, kEarlyTrailer or kNone (with `atTrailer` set) for a
// trailer tag, kNone with the kind kWorkSummary and its count in
// `summaryCount` for a work summary (its entries unread), and the fault
// otherwise.
WalkFault ReadRecord(package::PackageReader& reader, std::uint64_t trailer, WalkedRecord& record, bool& atTrailer,
                     std::uint32_t& summaryCount, package::DeltaResult& delta) {
  std::FILE* const patch = reader.file();
  package::RecordHead& head = record.head;
  const package::RecordKind kind = reader.Next(head);
  if (kind == package::RecordKind::kDataMisplaced) return WalkFault::kDataMisplaced;
  // A trailer tag is the clean end only at the trailer's own offset. For example, with the trailer
  // at 4000, a tag read at 3900 gives kEarlyTrailer, with `atTrailer` still set.
  if (kind == package::RecordKind::kEnd) {
    atTrailer = true;
    return record.offset == trailer ? WalkFault::kNone : WalkFault::kEarlyTrailer;
  }
  // Only the count is taken here. The stream is left just after it, where CheckSummary reads the
  // entries.
  if (kind == package::RecordKind::kWorkSummary) {
    record.kind = kind;
    summaryCount = head.workEntries;
    return WalkFault::kNone;
  }
  if (!WritesFile(kind) && kind != package::RecordKind::kRemoval && kind != package::RecordKind::kFolder) {
    return FaultOf(kind);
  }
  record.kind = kind;
  record.path = head.path;
  record.basePath = head.basePath;
  record.times = head.times;
  record.oldFile = head.oldFile;
  // A copy carries no stream, so its written size is the new file's size from the head.
  if (kind == package::RecordKind::kCopy) record.size = head.newFile.size;
  // The position after the head is where the stream starts. A failed read is stored as 0 for now
  // and caught by the check on both positions below.
  const std::optional<std::uint64_t> streamStart = platform::PositionOf(patch);
  record.dataOffset = streamStart.value_or(0);
  // In an indexed patch the record's offset names its data, not its tag, matching WalkedRecord's
  // field.
  if (head.indexed) record.offset = record.dataOffset;
  // Copies, removals and folders read no stream. For them start and end coincide, so a non-solid
  // one measures 0 compressed bytes.
  if (WritesFile(kind) && kind != package::RecordKind::kCopy) {
    const WalkFault fault = ReadStream(reader, head, kind, record, delta);
    if (fault != WalkFault::kNone) return fault;
  }
  const std::optional<std::uint64_t> streamEnd = platform::PositionOf(patch);
  if (!streamStart || !streamEnd || *streamEnd < *streamStart) return WalkFault::kUnreadable;
  if (*streamEnd > trailer) return WalkFault::kPastTrailer;
  // A solid stream counts on the file that opens it; the reader checks
  // that it ends where its length says.
  record.compressedSize = head.solid ? head.dataLength : *streamEnd - *streamStart;
  // Only a non-solid record can fail this, since a solid one took dataLength as its size above.
  // For example, an index length of 200 with 180 bytes consumed gives kDataMisplaced.
  if (head.indexed && record.compressedSize != head.dataLength) return WalkFault::kDataMisplaced;
  // Only whole files are compared: a delta's or a copy's size was taken from the head itself.
  if (head.indexed && kind == package::RecordKind::kFile && record.size != head.newFile.size) {
    return WalkFault::kSizeWrong;
  }
  record.work = package::WorkOf(kind, head, record.size);
  return WalkFault::kNone;
}

// Reads the work summary whose count `count` has been read, and checks it
// against `records`, the work and bytes of every record before it; sets
// `end`'s fault, and on kSummaryWrong its entry.
void CheckSummary(std::FILE* patch, std::uint32_t count, std::uint64_t trailer,
                  const std::vector<package::RecordWork>& records, WalkEnd& end) {
  std::vector<package::RecordWork> summary;
  if (!package::ReadWorkEntries(patch, count, summary)) {
    end.fault = WalkFault::kSummaryCutShort;
    return;
  }
  // The entries must end exactly at the trailer, so the summary is the last thing before it.
  const std::optional<std::uint64_t> after = platform::PositionOf(patch);
  if (!after || *after != trailer) {
    end.fault = after ? WalkFault::kSummaryNotLast : WalkFault::kUnreadable;
    return;
  }
  // The four-iterator mismatch stops at the shorter range. A difference on either side means an
  // entry differs or the counts do. For example, 3 summary entries against 2 matching records stop
  // at index 2, so entry is 2, and DescribeFault then reports the counts, since 2 is not below 2.
  const auto differs = std::mismatch(summary.begin(), summary.end(), records.begin(), records.end());
  if (differs.first != summary.end() || differs.second != records.end()) {
    end.fault = WalkFault::kSummaryWrong;
    end.entry = static_cast<std::uint64_t>(differs.first - summary.begin());
    end.summaryEntries = summary.size();
    end.records = records.size();
    return;
  }
  end.hasSummary = true;
  // The summary's total work is kept only once every entry has matched.
  for (const package::RecordWork& entry : summary) end.summaryWork += entry.work;
}

// Results not listed, including the ones that never lead to kBadDelta, get the generic text.
std::string DeltaFaultText(package::DeltaResult result) {
  switch (result) {
    case package::DeltaResult::kCopyPastNewSize:
      return "a copy would write past the new file's size";
    case package::DeltaResult::kCopyPastOldEnd:
      return "a copy would read past the old file's end";
    case package::DeltaResult::kInsertPastNewSize:
      return "an insertion would write past the new file's size";
    case package::DeltaResult::kSeekOutside:
      return "a seek would leave the old file";
    case package::DeltaResult::kTrailingData:
      return "a stream holds more than its triples take";
    case package::DeltaResult::kEndsInside:
      return "a stream ends before its triples are done with it";
    case package::DeltaResult::kShortOfNewSize:
      return "its triples end before the new file's size is reached";
    default:
      return "its instructions cannot be read";
  }
}

}  // namespace

bool WritesFile(package::RecordKind kind) {
  return kind == package::RecordKind::kFile || kind == package::RecordKind::kDelta ||
         kind == package::RecordKind::kBasedDelta || kind == package::RecordKind::kCopy;
}

WalkEnd WalkPackage(std::FILE* patch, const std::function<bool(const WalkedRecord&)>& onRecord) {
  WalkEnd end;
  // The bounds are filled even on some failures; they are consulted later only after kFound.
  const package::LocateResult located = package::LocatePackage(patch, end.bounds);
  if (located != package::LocateResult::kFound) {
    end.fault = FaultOf(located);
    return end;
  }
  // The trailer's start is the limit that every record and the summary must end by, and where the
  // trailer tag must stand.
  const std::uint64_t trailer = end.bounds.end - package::kTrailerSize;
  package::PackageReader reader;
  // --check rebuilds each delta after the walk has read it.
  reader.KeepSolidDeltasForRereading();
  // An index gives the summary's work up front. Setting hasSummary then also turns off the byte
  // backfill in the loop.
  switch (reader.Open(patch, end.bounds)) {
    case package::OpenResult::kRecords:
      break;
    case package::OpenResult::kIndexed:
      end.hasSummary = true;
      for (const package::RecordWork& entry : reader.work()) end.summaryWork += entry.work;
      break;
    case package::OpenResult::kDamagedIndex:
      end.fault = WalkFault::kIndexDamaged;
      return end;
    case package::OpenResult::kNewerIndex:
      end.fault = WalkFault::kIndexNewer;
      return end;
  }
  // Each record's work and bytes, as a work summary must give them.
  std::vector<package::RecordWork> records;
  // Apply mode also stops where a read leaves the stream at the end of the
  // file; between records that cannot happen here, since every record must
  // end before the trailer.
  for (;;) {
    WalkedRecord record;
    // The position before the tag becomes the record's offset, unless ReadRecord moves it to the
    // data offset for an indexed record.
    const std::optional<std::uint64_t> offset = platform::PositionOf(patch);
    record.offset = offset.value_or(0);
    // The record before ends where this one begins.
    if (!records.empty() && !reader.indexed() && !end.hasSummary) {
      records.back().bytes = static_cast<std::uint32_t>(record.offset - end.offset);
    }
    bool atTrailer = false;
    std::uint32_t summaryCount = 0;
    // An unreadable position stops the walk before anything more is read.
    end.fault = !offset ? WalkFault::kUnreadable
                        : ReadRecord(reader, trailer, record, atTrailer, summaryCount, end.delta);
    // These are set on every pass, so a fault names the record being read, and the next pass can
    // measure the bytes.
    end.offset = record.offset;
    end.path = record.path;
    // After a matching summary the loop goes round again. Its next read must then meet the trailer
    // tag, since the stream now stands at the trailer.
    if (end.fault == WalkFault::kNone && !atTrailer && record.kind == package::RecordKind::kWorkSummary) {
      CheckSummary(patch, summaryCount, trailer, records, end);
      if (end.fault != WalkFault::kNone) return end;
      continue;  // on to the trailer
    }
    // Reaching the trailer with no fault is the only way the walk ends with kNone.
    if (end.fault != WalkFault::kNone || atTrailer) return end;
    if (!onRecord(record)) {
      end.fault = WalkFault::kStopped;
      return end;
    }
    // Bytes start at 0 and are filled in when the next record's offset is known.
    records.push_back(package::RecordWork{record.work, 0});
  }
}

std::string DescribeRecord(std::uint64_t offset, const std::wstring& path) {
  // The path is shown through PathText, so the output does not depend on how the stored text is
  // encoded.
  return "the record at offset " + std::to_string(offset) + (path.empty() ? std::string() : " (" + PathText(path) + ")");
}

// kNone and kStopped give empty text: the walk itself met nothing to report.
std::string DescribeFault(const WalkEnd& end) {
  const std::string at = "at offset " + std::to_string(end.offset);
  const std::string record = DescribeRecord(end.offset, end.path);
  switch (end.fault) {
    case WalkFault::kNone:
    case WalkFault::kStopped:
      return std::string();
    case WalkFault::kNoPackage:
      return "no package: the file does not end in a package trailer, nor does its part before a signature";
    case WalkFault::kLengthBeforeStart:
      return "the package trailer's payload length reaches before the start of the file";
    case WalkFault::kTooLarge:
      return "the file is 4 GiB or larger: no package trailer or signature can reach past that";
    case WalkFault::kUnknownTag:
      return "no record tag " + at +
             ": none of \"file\", \"dlta\", \"dltb\", \"copy\", \"fldr\", \"remv\", \"work\", \"indx\" and \"feof\"";
    case WalkFault::kEmptyPath:
      return record + " has an empty path or base's path";
    case WalkFault::kRecordCutShort:
      return record + " is cut short: the file ends inside its path, times, base's path or file checks";
    case WalkFault::kStreamDamaged:
      return record + ": its stream is damaged: its data or its check is wrong";
    case WalkFault::kStreamCutShort:
      return record + ": its stream is cut short";
    case WalkFault::kBadDelta:
      return record + ": its delta is invalid: " + DeltaFaultText(end.delta);
    case WalkFault::kPastTrailer:
      return record + " runs on into the package trailer";
    case WalkFault::kEarlyTrailer:
      // The trailer offset is derived from the bounds just as WalkPackage derives it.
      return "a trailer tag " + at + " ends the records before the package's trailer at offset " +
             std::to_string(end.bounds.end - package::kTrailerSize) +
             ": apply mode would stop there and leave out what follows";
    case WalkFault::kUnreadable:
      return "a position in the file cannot be read";
    case WalkFault::kSummaryNotLast:
      return "the work summary " + at + " is not last: the update looks for it right before the trailer";
    case WalkFault::kSummaryCutShort:
      return "the work summary " + at + " is cut short, or its closing length is not its size";
    case WalkFault::kIndexDamaged:
      return "the package's index is damaged, or its entries do not describe the package";
    case WalkFault::kIndexNewer:
      return "the package's index is of a later version than this program reads";
    case WalkFault::kDataMisplaced:
      return record + ": its data does not end where the index says";
    case WalkFault::kSizeWrong:
      return record + ": its stream inflates to another size than the index names";
    case WalkFault::kSummaryWrong:
      // An index below both counts means an entry itself differs; otherwise only the counts
      // disagree.
      if (end.entry < end.summaryEntries && end.entry < end.records) {
        return "the work summary " + at + " does not match the records: its entry " + std::to_string(end.entry) +
               " is not the work and bytes of the record it stands for";
      }
      return "the work summary " + at + " counts " + std::to_string(end.summaryEntries) +
             " records, the package holds " + std::to_string(end.records);
  }
  // Reached only for a value outside the enumerators.
  return std::string();
}

}  // namespace publisher
