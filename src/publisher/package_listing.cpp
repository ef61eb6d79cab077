// Listing a package by walking it with apply mode's reader.
#include "publisher/package_listing.h"

#include <cstdint>
#include <cstdio>

#include "publisher/file_time_text.h"
#include "publisher/package_walk.h"
#include "publisher/patch_report.h"
#include "publisher/path_text.h"

namespace publisher {
namespace {

// The old file a delta, a copy or a removal names: its size and CRC-32 in
// hexadecimal, as `crc32` and `rhash` print it, with a tab between them.
std::string BaseText(const package::FileCheck& check) {
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(check.crc));
  return std::to_string(check.size) + '\t' + crc;
}

}  // namespace

bool ListPackage(const std::wstring& patchPath, std::ostream& out, std::ostream& err) {
  const platform::UniqueFile patch = OpenPatch(patchPath, err);
  if (!patch) return false;
  std::uint64_t files = 0;
  std::uint64_t removals = 0;
  std::uint64_t folders = 0;
  std::uint64_t size = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t alternatives = 0;  // ways to build, or contents to remove, after a file's first
  const WalkEnd end = WalkPackage(patch.get(), [&](const WalkedRecord& record) {
    out << PathText(record.path) << '\t';
    // An alternative's kind reads "or delta", "or copy", "or file", "or removal".
    const char* const way = record.head.alternative ? "or " : "";
    std::uint64_t& count = record.head.alternative ? alternatives : record.kind == package::RecordKind::kRemoval ? removals : files;
    switch (record.kind) {
      case package::RecordKind::kRemoval:
        out << "-\t-\t-\t" << way << "removal\t" << BaseText(record.oldFile) << '\n';
        ++count;
        return true;
      case package::RecordKind::kFolder:
        out << "-\t-\t-\tfolder\n";
        ++folders;
        return true;
      default:
        break;
    }
    out << record.size << '\t' << record.compressedSize << '\t' << FileTimeText(record.times.lastWrite);
    out << '\t' << way;
    if (record.kind == package::RecordKind::kFile) {
      out << "file";
    } else {
      out << (record.kind == package::RecordKind::kCopy ? "copy\t" : "delta\t") << BaseText(record.oldFile);
      if (!record.basePath.empty()) out << '\t' << PathText(record.basePath);
    }
    out << '\n';
    ++count;
    if (!record.head.alternative) size += record.size;
    compressedSize += record.compressedSize;
    return true;
  });
  if (end.fault != WalkFault::kNone) {
    out.flush();
    ReportFailure(err, patchPath, DescribeFault(end));
    return false;
  }
  // The work summary, which has no path: its count of records and its
  // work in all.
  if (end.hasSummary) {
    out << "-\t-\t-\t-\twork\t" << files + removals + folders + alternatives << '\t' << end.summaryWork << '\n';
  }
  out << files << (files == 1 ? " file" : " files") << '\t' << size << '\t' << compressedSize;
  if (removals != 0) out << '\t' << removals << (removals == 1 ? " removal" : " removals");
  if (folders != 0) out << '\t' << folders << (folders == 1 ? " folder" : " folders");
  if (alternatives != 0) out << '\t' << alternatives << (alternatives == 1 ? " alternative" : " alternatives");
  out << '\n';
  return true;
}

}  // namespace publisher
