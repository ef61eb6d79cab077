// Writing an update patch's index (layout.h): the entries gathered record
// by record, then compressed and written whole in front of the data. The
// publisher's side only; the Windows program reads indexes, never writes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/record_reader.h"

namespace package {

class IndexWriter {
 public:
  // Adds the entry of a record of `kind` (a whole file, a delta of either
  // tag, a copy, a removal or a folder) with `head`: its path, times and
  // checks as the record has them, a whole file's size in newFile.size and
  // its stream's bytes in dataLength (with `solid`, the solid stream's
  // bytes on the file that opens it, 0 on the rest), a delta's streams'
  // lengths in streamLengths (with `solid`, the run's solid streams' on the
  // delta that opens them, 0s on the rest). With head.alternative, the
  // entry is one more way to build the file of the entry before it, whose
  // path it must have: its times and new file are left out. False, with
  // nothing added, when the path or the base's path is empty or has more
  // than 65,535 units, `kind` is no record, or an alternative follows no
  // entry of its path, is a folder or is solid, or head.codecs names LZMA
  // on a stream the entry's data does not open (a solid entry's that goes
  // on with its run).
  bool Add(RecordKind kind, const RecordHead& head);

  // Writes the index at the stream's position: its fixed fields, then the
  // entries as one zlib stream. False when zlib or a write fails, or the
  // entries pass the u32s that count them.
  bool Write(std::FILE* out) const;

  std::uint32_t count() const { return count_; }

 private:
  std::vector<unsigned char> entries_;
  std::uint32_t count_ = 0;
  std::wstring previous_;
  bool lzmaStreams_ = false;  // an entry names an LZMA stream: the index is of version 3
};

}  // namespace package
