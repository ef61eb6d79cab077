// The records of an update patch: a file whole or as a delta against a file
// players have, at its own path or another; a copy of a file players have
// at another path; an empty folder; and a removal of a file the new release
// no longer has (layouts in package/layout.h). A file's record is written
// to an output of the caller's (a job's output, which the ordered workers
// keep until its turn); the others, a few hundred bytes, are built in
// memory.
#pragma once

#include <string>
#include <vector>

#include "delta/large_file_delta.h"
#include "package/record_reader.h"
#include "packer/record_output.h"
#include "platform/platform.h"

namespace delta {

enum class ChangedFileEncoding {
  kDelta,       // a "dlta" record against the old file
  kWholeFile,   // a "file" record, byte for byte what pack mode writes
  kBasedDelta,  // a "dltb" record against an old file at another path
};

// An old release's file to try as the base of a delta.
struct DeltaBase {
  std::wstring file;         // where it is read
  std::wstring packagePath;  // its path in the old release; empty for the new file's own path
};

// How a file's record is made.
struct FileEncodingSettings {
  // Files up to this size are read whole and searched with one suffix
  // array over the whole old file; larger ones go to the large-file
  // matcher, which never holds a whole file.
  std::uint64_t largestReadWhole = std::uint64_t{32} << 20;
  // The large-file matcher's, and where each candidate record waits while
  // the bases are tried (settings.large.spool).
  LargeDeltaSettings large;
};

enum class FileEncodingResult {
  kWritten,     // the record is in the output
  kNotEncoded,  // nothing was written: the new file or its times cannot be read, or a path does not fit
  kBroken,      // part of a record is in the output, which must be discarded
};

// Writes to `out` the smallest of a whole-file record of the file at
// `newPath` and a delta record against each of `bases` that can be read
// (a "dlta" record for a base at the file's own path, a "dltb" record for
// another), stored under `packagePath` with the new file's three times; the
// earlier of equal deltas, and the whole file unless a delta is smaller.
// Memory stays bounded whatever the sizes: files above
// settings.largestReadWhole go to the large-file matcher and are read a
// chunk at a time, candidate records wait in memory only up to
// settings.large.spool.heldBytes, and a whole file is compressed once:
// straight into `out` when no delta was made, else as far as the smallest
// delta's size, waiting as the delta does. `encoding`, when given,
// receives which kind was written.
// kNotEncoded also when the path or a base's path is empty or has more
// than 65,535 units; kBroken when `out` refuses a write, the new file
// cannot be read after its record was begun, or a temporary file fails.
FileEncodingResult EncodeFileRecord(const std::wstring& newPath, const std::wstring& packagePath,
                                    const std::vector<DeltaBase>& bases, packer::RecordOutput& out,
                                    const FileEncodingSettings& settings = FileEncodingSettings{},
                                    ChangedFileEncoding* encoding = nullptr);

// Appends to `out` the record that removes the file stored under
// `packagePath`, naming the size and CRC-32 of the file at `oldPath` so that
// players' copies that differ from it are not removed. Folders that the
// removals leave empty go with them: the applier removes each one, up to the
// game folder, so the package names no folders. Returns false, with `out` as it
// was, when the old file cannot be read or the path is empty or too long.
bool EncodeRemovalRecord(const std::wstring& oldPath, const std::wstring& packagePath,
                         std::vector<unsigned char>& out);

// Appends to `out` a delta record under `packagePath` with `times` that
// rebuilds `newContent` from `oldContent`, whether or not it is smaller
// than the whole file: a "dlta" record, or with `basePath` a "dltb" record
// whose base is the old release's file there. The paths must fit a record
// (as above); false, with `out` as it was, when zlib fails or a stream
// passes the u32 that holds its length.
bool AppendDeltaRecord(const std::wstring& packagePath, const platform::FileTimes& times,
                       const std::vector<unsigned char>& oldContent,
                       const std::vector<unsigned char>& newContent, std::vector<unsigned char>& out,
                       const std::wstring& basePath = std::wstring());

enum class CopyEncoding {
  kCopy,       // a "copy" record
  kWholeFile,  // a "file" record, no larger than the copy
};

// Appends to `out` the record of the file at `newPath`, stored under
// `packagePath`, that holds the bytes of the old release's file at
// `basePath`, whose size and CRC-32 are `base`: a copy record, or the
// whole-file record where that is no larger (a file of a few bytes).
// `encoding` receives kWholeFile then, else kCopy. Returns false, with
// `out` as it was, when the new file or its times cannot be read or a path
// does not fit.
bool EncodeCopyRecord(const std::wstring& newPath, const std::wstring& packagePath, const std::wstring& basePath,
                      const package::FileCheck& base, std::vector<unsigned char>& out, CopyEncoding& encoding);

// Appends to `out` the record of an empty folder stored under
// `packagePath`; false, with `out` as it was, when the path does not fit.
bool EncodeFolderRecord(const std::wstring& packagePath, std::vector<unsigned char>& out);

// Writes to `out` the delta record under `packagePath` with `times` that
// the large-file matcher's `delta` makes, a "dltb" record with `basePath`.
// The paths must fit a record; false when a stream passes the u32 that
// holds its length, a stream cannot be read back or `out` refuses a write.
bool WriteDeltaRecord(const std::wstring& packagePath, const platform::FileTimes& times, const LargeDelta& delta,
                      packer::RecordOutput& out, const std::wstring& basePath = std::wstring());

}  // namespace delta
