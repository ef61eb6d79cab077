// Reading a whole patch with the reader that apply mode uses: the package
// located from its trailer, then every record in order with its stream
// inflated and measured. The listing and the verifier both walk this way,
// so neither can read the format otherwise than apply mode does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "package/delta_instructions.h"
#include "package/package_reader.h"
#include "package/record_reader.h"
#include "package/trailer.h"
#include "platform/platform.h"

namespace publisher {

// One whole record: a "file" record whose stream inflated with a matching
// Adler-32, a delta record (of either tag) whose instructions all held
// within the sizes it names, a copy, a folder or a removal.
struct WalkedRecord {
  std::uint64_t offset = 0;  // of its tag in the patch; of its data, in an indexed patch
  std::uint64_t dataOffset = 0;  // of its stream or streams
  package::RecordHead head;  // as the reader gave it
  package::RecordKind kind = package::RecordKind::kFile;  // kFile, kDelta, kBasedDelta, kCopy, kFolder or kRemoval
  std::wstring path;  // as stored, with units of value 0 left out
  std::wstring basePath;  // a based delta's or a copy's base, as stored
  platform::FileTimes times;  // not for a removal or a folder
  std::uint64_t size = 0;            // of the file written; 0 for a removal or a folder
  std::uint64_t compressedSize = 0;  // of its zlib streams; 0 for a record without any
  package::FileCheck oldFile;        // the base of a delta or a copy, or the file a removal removes
  std::uint64_t work = 0;            // what it gives the applier to do (package/work_summary.h)
};

// Whether a record of `kind` writes a file: a whole file, a delta or a copy.
bool WritesFile(package::RecordKind kind);

enum class WalkFault {
  kNone,
  kNoPackage,          // no trailer ends the patch, nor its part before a signature
  kLengthBeforeStart,  // the trailer's payload length reaches before the patch
  kTooLarge,           // the patch is too large for Windows to read its package
  kUnknownTag,         // none of the record tags nor "feof" where a record starts
  kEmptyPath,
  kRecordCutShort,     // the patch ends inside a record's path or times
  kStreamDamaged,      // zlib rejects the data or its Adler-32
  kStreamCutShort,     // the patch ends inside a stream
  kBadDelta,           // a delta's instructions are out of bounds or malformed (see WalkEnd)
  kPastTrailer,        // a record runs on into the trailer
  kEarlyTrailer,       // a trailer tag before the trailer: apply mode stops there
  kUnreadable,         // a position in the patch cannot be told
  kStopped,            // the caller's step stopped the walk
  kSummaryNotLast,     // a work summary with more than the trailer after it
  kSummaryCutShort,    // a work summary that the patch ends inside, or whose closing length is wrong
  kSummaryWrong,       // a work summary whose count, or an entry's work or bytes, is not the records' (see WalkEnd)
  kIndexDamaged,       // an index that cannot be read, or whose entries do not fill the package
  kIndexNewer,         // an index of a version, or with fields, this program cannot apply
  kDataMisplaced,      // an indexed record's data ends elsewhere than its length says
  kSizeWrong,          // an indexed whole file's stream inflates to another size than the index names
};

// How a walk ended.
struct WalkEnd {
  WalkFault fault = WalkFault::kNone;
  std::uint64_t offset = 0;  // where the fault stands: the tag of its record
  std::wstring path;  // the faulty record's path, when its head was read
  package::DeltaResult delta = package::DeltaResult::kComplete;  // for kBadDelta
  package::PackageBounds bounds;  // once the package was located
  // For kSummaryWrong: the first entry that differs (its index, from 0;
  // the shorter count when only the counts differ), the summary's count
  // and the records'.
  std::uint64_t entry = 0;
  std::uint64_t summaryEntries = 0;
  std::uint64_t records = 0;
  // A whole work summary that matched the records, or an index: the
  // records' work in all.
  bool hasSummary = false;
  std::uint64_t summaryWork = 0;
};

// Locates the package of `patch` and reads its records up to the trailer,
// handing each whole record to `onRecord`; a false answer stops the walk
// with kStopped. A work summary is not handed over: it must stand last, and
// hold one entry for each record with the record's work and bytes. An
// index is read whole first; each entry is handed over as its record. Returns
// kNone when every record was read and the records (and the summary) end
// exactly at the trailer, else the first fault met.
WalkEnd WalkPackage(std::FILE* patch, const std::function<bool(const WalkedRecord&)>& onRecord);

// A record in words for the user: "the record at offset 512 (.\a.txt)",
// without the parenthesis when `path` is empty.
std::string DescribeRecord(std::uint64_t offset, const std::wstring& path);

// The fault in words for the user, e.g. "the record at offset 512
// (.\a.txt): its stream is damaged: the data or its Adler-32 is wrong".
std::string DescribeFault(const WalkEnd& end);

}  // namespace publisher
