// The record writer: checks, record head and stream of one source file.
#include "packer/write_file_record.h"

#include "package/layout.h"
#include "package/record_writer.h"
#include "packer/compress_file_to_package.h"

namespace packer {
namespace {

// The head goes out in one write, so that the package's size limit is
// checked for all of it before any of it is written.
bool WriteRecordHead(RecordOutput& output, const std::wstring& relativePath, const platform::FileTimes& times) {
  package::RecordBytes head;
  return package::AppendRecordHead(head, package::kFileTag, relativePath, times) &&
         output.Write(head.data(), head.size());
}

RecordOutcome Skipped(LeftOutBecause why) { return RecordOutcome{RecordResult::kSkipped, why, 0}; }

}  // namespace

bool ReadSourceFileTimes(const std::wstring& path, platform::FileTimes& times) {
  return platform::ReadFileTimes(path, times);
}

RecordOutcome WriteFileRecordTo(RecordOutput& output, const std::wstring& sourceRoot, const std::wstring& sourcePath,
                                const std::optional<platform::FileIdentity>& package) {
  const std::optional<platform::FileIdentity> source = platform::IdentityOf(sourcePath);
  if (!source) return Skipped(LeftOutBecause::kCannotBeRead);
  // The package is appended to while the walk runs; packing its own file
  // would read a file that grows as it is read.
  if (package && *package == *source) return Skipped(LeftOutBecause::kIsThePackage);
  platform::FileTimes times;
  if (!ReadSourceFileTimes(sourcePath, times)) return Skipped(LeftOutBecause::kTimesUnreadable);
  const std::wstring relativePath = platform::RelativePath(sourceRoot, sourcePath);
  if (relativePath.empty()) return Skipped(LeftOutBecause::kOutsideTheRoot);

  CompressFileToPackage compression;
  if (!compression.Start(output, sourcePath)) return Skipped(LeftOutBecause::kCannotBeRead);
  if (!WriteRecordHead(output, relativePath, times) || !compression.Run()) {
    return RecordOutcome{RecordResult::kPackageBroken, LeftOutBecause::kNothing, 0};
  }
  return RecordOutcome{RecordResult::kWritten, LeftOutBecause::kNothing, compression.bytesRead()};
}

RecordResult WriteFileRecord(std::FILE* package, const std::wstring& sourceRoot, const std::wstring& sourcePath) {
  PackageStreamOutput output(package);
  return WriteFileRecordTo(output, sourceRoot, sourcePath, platform::IdentityOfStream(package)).result;
}

}  // namespace packer
