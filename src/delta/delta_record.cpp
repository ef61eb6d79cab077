// Building whole-file, delta, copy, folder and removal records.
#include "delta/delta_record.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "delta/delta_encoder.h"
#include "delta/large_file_delta.h"
#include "delta/record_buffers.h"
#include "delta/zlib_appender.h"
#include "package/file_check.h"
#include "package/layout.h"
#include "package/record_reader.h"
#include "package/record_writer.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace delta {
namespace {

bool ReadWholeFile(const std::wstring& path, Bytes& content) {
  const platform::UniqueFile file(platform::OpenFile(path, "rb"));
  if (!file) return false;
  content.clear();
  unsigned char chunk[64 * 1024];
  std::size_t read = 0;
  while ((read = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) content.insert(content.end(), chunk, chunk + read);
  return std::ferror(file.get()) == 0;
}

package::FileCheck CheckOf(const Bytes& content) {
  package::FileCheckSum sum;
  sum.Add(content.data(), content.size());
  return sum.check();
}

// Hands `file` to `take` from where it stands to its end, a chunk at a
// time. False when it cannot be read or `take` refuses a chunk.
template <typename Take>
bool ReadInChunks(std::FILE* file, Take take) {
  Bytes chunk(1u << 20);
  for (;;) {
    const std::size_t read = std::fread(chunk.data(), 1, chunk.size(), file);
    if (read > 0 && !take(chunk.data(), read)) return false;
    if (read < chunk.size()) return std::ferror(file) == 0;
  }
}

// Writes `content` as one zlib stream at `level`. Pack mode's records use
// Z_DEFAULT_COMPRESSION; zlib's output depends on the level and the bytes
// alone, not on how the input is handed over, so a whole-file record built
// here is the one pack mode writes.
bool WriteZlibStream(packer::RecordOutput& out, const Bytes& content, int level) {
  ZlibAppender stream(out, level);
  return stream.Add(content.data(), content.size()) && stream.Finish();
}

bool AppendZlibStream(Bytes& out, const Bytes& content, int level) {
  BytesOutput output(out);
  return WriteZlibStream(output, content, level);
}

// A record's output that refuses the write that would take it past
// `limit` bytes, and tells that it did: a file's whole record is
// compressed only as far as the size of the delta it competes with.
class BoundedOutput final : public packer::RecordOutput {
 public:
  BoundedOutput(packer::RecordOutput& out, std::uint64_t limit) : out_(out), limit_(limit) {}
  bool Write(const void* bytes, std::size_t count) override {
    if (count > limit_ - written_) {
      reached_ = true;
      return false;
    }
    written_ += count;
    return out_.Write(bytes, count);
  }
  bool reached() const { return reached_; }

 private:
  packer::RecordOutput& out_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  bool reached_ = false;
};

bool PathFits(const std::wstring& path) {
  if (path.empty() || path.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  for (const wchar_t unit : path) {
    // Where wchar_t is wider than a UTF-16 unit (not on Windows).
    if ((static_cast<std::uint32_t>(unit) >> 16) != 0) return false;
  }
  return true;
}

bool WholeFileRecord(const std::wstring& packagePath, const platform::FileTimes& times, const Bytes& content,
                     Bytes& record) {
  return package::AppendRecordHead(record, package::kFileTag, packagePath, times) &&
         AppendZlibStream(record, content, Z_DEFAULT_COMPRESSION);
}

// Writes a whole-file record under `packagePath`, its content compressed
// as `feed` hands it to the stream.
FileEncodingResult WriteWholeRecord(const std::wstring& packagePath, const platform::FileTimes& times,
                                    packer::RecordOutput& out, const std::function<bool(ZlibAppender&)>& feed) {
  Bytes head;
  if (!package::AppendRecordHead(head, package::kFileTag, packagePath, times)) return FileEncodingResult::kNotEncoded;
  ZlibAppender stream(out, Z_DEFAULT_COMPRESSION);
  const bool written = out.Write(head.data(), head.size()) && feed(stream) && stream.Finish();
  return written ? FileEncodingResult::kWritten : FileEncodingResult::kBroken;
}

// Writes the whole-file record of the file at `path` under `packagePath`,
// its content compressed as it is read. kNotEncoded when the file cannot
// be opened, before anything is written.
FileEncodingResult WriteWholeFileRecord(const std::wstring& path, const std::wstring& packagePath,
                                        const platform::FileTimes& times, packer::RecordOutput& out) {
  const platform::UniqueFile file(platform::OpenFile(path, "rb"));
  if (!file) return FileEncodingResult::kNotEncoded;
  return WriteWholeRecord(packagePath, times, out, [&](ZlibAppender& stream) {
    return ReadInChunks(file.get(), [&](const unsigned char* bytes, std::size_t count) {
      return stream.Add(bytes, count);
    });
  });
}

// The head of a delta record, up to its streams, with the streams' sizes:
// a "dlta" record, or with `basePath` a "dltb" record whose base is the old
// release's file there. False when a stream passes the u32 that holds its
// length.
bool AppendDeltaRecordHead(const std::wstring& packagePath, const platform::FileTimes& times,
                           const std::wstring& basePath, const package::FileCheck& oldFile,
                           const package::FileCheck& newFile,
                           const std::uint64_t (&streamSizes)[package::kDeltaStreamCount], Bytes& out) {
  for (const std::uint64_t size : streamSizes) {
    if (size > UINT32_MAX) return false;
  }
  if (!package::AppendRecordHead(out, basePath.empty() ? package::kDeltaTag : package::kBasedDeltaTag, packagePath,
                                 times) ||
      (!basePath.empty() && !package::AppendPackagePath(out, basePath))) {
    return false;
  }
  package::AppendFileCheck(out, oldFile);
  package::AppendFileCheck(out, newFile);
  for (const std::uint64_t size : streamSizes) package::AppendLittleEndian(out, size, 4);
  return true;
}

std::optional<std::uint64_t> SizeOfFile(const std::wstring& path) {
  const platform::UniqueFile file(platform::OpenFile(path, "rb"));
  return file ? platform::SizeOfStream(file.get()) : std::nullopt;
}

// Writes to `delta` the record that rebuilds the new file (`newContent`
// when it is small enough to be read whole) from `base`: through the
// large-file matcher when either file is too large to read whole. False
// when the base cannot be read or the record cannot be built.
bool WriteDeltaAgainst(const DeltaBase& base, const std::wstring& newPath, std::uint64_t newSize,
                       const Bytes& newContent, const std::wstring& packagePath, const platform::FileTimes& times,
                       const FileEncodingSettings& settings, packer::RecordOutput& delta) {
  const std::optional<std::uint64_t> oldSize = SizeOfFile(base.file);
  if (!oldSize) return false;
  if (std::max(*oldSize, newSize) > settings.largestReadWhole) {
    LargeDelta large(settings.large.spool);
    return EncodeLargeDelta(base.file, newPath, settings.large, large) &&
           WriteDeltaRecord(packagePath, times, large, delta, base.packagePath);
  }
  Bytes oldContent;
  Bytes record;
  return ReadWholeFile(base.file, oldContent) &&
         AppendDeltaRecord(packagePath, times, oldContent, newContent, record, base.packagePath) &&
         delta.Write(record.data(), record.size());
}

}  // namespace

FileEncodingResult EncodeFileRecord(const std::wstring& newPath, const std::wstring& packagePath,
                                    const std::vector<DeltaBase>& bases, packer::RecordOutput& out,
                                    const FileEncodingSettings& settings, ChangedFileEncoding* encoding) {
  if (!PathFits(packagePath)) return FileEncodingResult::kNotEncoded;
  for (const DeltaBase& base : bases) {
    if (!base.packagePath.empty() && !PathFits(base.packagePath)) return FileEncodingResult::kNotEncoded;
  }
  platform::FileTimes times;
  const std::optional<std::uint64_t> newSize = SizeOfFile(newPath);
  if (!newSize || !platform::ReadFileTimes(newPath, times)) return FileEncodingResult::kNotEncoded;
  Bytes newContent;
  const bool readWhole = *newSize <= settings.largestReadWhole;
  if (readWhole && !ReadWholeFile(newPath, newContent)) return FileEncodingResult::kNotEncoded;
  std::unique_ptr<SpooledBytes> chosen;
  ChangedFileEncoding kind = ChangedFileEncoding::kWholeFile;
  for (const DeltaBase& base : bases) {
    // A base that cannot be read is no base; the others may still be.
    auto delta = std::make_unique<SpooledBytes>(settings.large.spool);
    if (!WriteDeltaAgainst(base, newPath, *newSize, newContent, packagePath, times, settings, *delta) ||
        (chosen && delta->size() >= chosen->size())) {
      continue;
    }
    chosen = std::move(delta);
    kind = base.packagePath.empty() ? ChangedFileEncoding::kDelta : ChangedFileEncoding::kBasedDelta;
  }
  // A file read whole for its deltas is compressed from memory, not read
  // again; a larger one as it is read.
  const auto writeWhole = [&](packer::RecordOutput& into) {
    if (!readWhole) return WriteWholeFileRecord(newPath, packagePath, times, into);
    return WriteWholeRecord(packagePath, times, into, [&](ZlibAppender& stream) {
      return stream.Add(newContent.data(), newContent.size());
    });
  };
  if (!chosen) return writeWhole(out);
  // The whole file wins a tie: its record is the simpler to apply. It is
  // compressed once, only as far as the delta's size, and waits as the
  // delta does until one of the two is written.
  SpooledBytes whole(settings.large.spool);
  BoundedOutput bounded(whole, chosen->size());
  const bool wholeWritten = writeWhole(bounded) == FileEncodingResult::kWritten;
  const bool deltaWins = bounded.reached();
  if (!deltaWins && !wholeWritten) return FileEncodingResult::kNotEncoded;
  if (encoding != nullptr) *encoding = deltaWins ? kind : ChangedFileEncoding::kWholeFile;
  return (deltaWins ? *chosen : whole).CopyTo(out) ? FileEncodingResult::kWritten : FileEncodingResult::kBroken;
}

// The instructions are made once, at the publisher's, and read by every
// player: the best compression is worth its time.
bool AppendDeltaRecord(const std::wstring& packagePath, const platform::FileTimes& times, const Bytes& oldContent,
                       const Bytes& newContent, Bytes& out, const std::wstring& basePath) {
  const DeltaInstructions instructions = EncodeDeltaInstructions(oldContent, newContent);
  Bytes streams[package::kDeltaStreamCount];
  const Bytes* parts[package::kDeltaStreamCount] = {&instructions.control, &instructions.differences,
                                                     &instructions.insertions};
  std::uint64_t sizes[package::kDeltaStreamCount];
  for (std::size_t i = 0; i < package::kDeltaStreamCount; ++i) {
    if (!AppendZlibStream(streams[i], *parts[i], Z_BEST_COMPRESSION)) return false;
    sizes[i] = streams[i].size();
  }
  if (!AppendDeltaRecordHead(packagePath, times, basePath, CheckOf(oldContent), CheckOf(newContent), sizes, out)) {
    return false;
  }
  for (const Bytes& stream : streams) out.insert(out.end(), stream.begin(), stream.end());
  return true;
}

bool WriteDeltaRecord(const std::wstring& packagePath, const platform::FileTimes& times, const LargeDelta& delta,
                      packer::RecordOutput& out, const std::wstring& basePath) {
  std::uint64_t sizes[package::kDeltaStreamCount];
  for (std::size_t i = 0; i < package::kDeltaStreamCount; ++i) sizes[i] = delta.streams[i].size();
  Bytes head;
  if (!AppendDeltaRecordHead(packagePath, times, basePath, delta.oldFile, delta.newFile, sizes, head) ||
      !out.Write(head.data(), head.size())) {
    return false;
  }
  for (const SpooledBytes& stream : delta.streams) {
    if (!stream.CopyTo(out)) return false;
  }
  return true;
}

bool EncodeRemovalRecord(const std::wstring& oldPath, const std::wstring& packagePath,
                         std::vector<unsigned char>& out) {
  if (!PathFits(packagePath)) return false;
  const std::optional<package::FileCheck> check = package::CheckOfFile(oldPath);
  if (!check) return false;
  package::AppendTag(out, package::kRemovalTag);
  package::AppendPackagePath(out, packagePath);
  package::AppendFileCheck(out, *check);
  return true;
}

bool EncodeCopyRecord(const std::wstring& newPath, const std::wstring& packagePath, const std::wstring& basePath,
                      const package::FileCheck& base, std::vector<unsigned char>& out, CopyEncoding& encoding) {
  platform::FileTimes times;
  if (!PathFits(packagePath) || !PathFits(basePath) || !platform::ReadFileTimes(newPath, times)) return false;
  Bytes copy;
  package::AppendRecordHead(copy, package::kCopyTag, packagePath, times);
  package::AppendPackagePath(copy, basePath);
  package::AppendFileCheck(copy, base);
  // A whole record is smaller only for a file of a few bytes: deflate's
  // output, with its 6 bytes of framing, then fits in the base's path and
  // check. Only such files are read.
  Bytes whole;
  Bytes content;
  const bool small = base.size < copy.size();
  if (small && (!ReadWholeFile(newPath, content) || !WholeFileRecord(packagePath, times, content, whole))) {
    return false;
  }
  encoding = small && whole.size() <= copy.size() ? CopyEncoding::kWholeFile : CopyEncoding::kCopy;
  const Bytes& chosen = encoding == CopyEncoding::kCopy ? copy : whole;
  out.insert(out.end(), chosen.begin(), chosen.end());
  return true;
}

bool EncodeFolderRecord(const std::wstring& packagePath, std::vector<unsigned char>& out) {
  if (!PathFits(packagePath)) return false;
  package::AppendTag(out, package::kFolderTag);
  package::AppendPackagePath(out, packagePath);
  return true;
}

}  // namespace delta
