// Delta and removal records built byte by byte, as a hostile or damaged
// package may hold them, for the tests of every reader of the format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

#include "package/record_reader.h"
#include "platform/platform.h"
#include "platform/unique_file.h"
#include "test_files.h"

namespace delta_test {

struct Triple {
  std::uint64_t copy;
  std::uint64_t insert;
  std::int64_t seek;
};

// A delta's three streams before compression, the differences one for
// each byte copied.
struct Instructions {
  Bytes control;
  Bytes differences;
  Bytes insertions;
  std::optional<Bytes> runs;  // the difference stream as it stands, in place of `differences`
};

// Instructions from triples: differences of 1 for every copied byte, 'i'
// for every inserted one. Lengths of a megabyte or more carry no bytes: a
// reader must refuse them before it looks for any.
Instructions InstructionsOf(std::initializer_list<Triple> triples);

// Appends a count as the difference stream's runs hold it.
void AppendCount(Bytes& out, std::uint64_t value);

// `differences` as the difference stream holds them, all in one run of
// literal bytes (none when there are none).
Bytes AsOneRun(const Bytes& differences);

// A "dlta" record with the path, times of 0, the two checks, and the three
// streams compressed, each as one zlib stream, with their lengths; the
// differences as AsOneRun gives them, unless `runs` are given.
Bytes DeltaRecord(const std::wstring& path, const package::FileCheck& oldFile, const package::FileCheck& newFile,
                  const Instructions& instructions);

// A "dltb" record: as DeltaRecord, with the base's path after the times.
Bytes BasedDeltaRecord(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& oldFile,
                       const package::FileCheck& newFile, const Instructions& instructions);

// A "copy" record, with times of 0 unless `times` are given.
Bytes CopyRecord(const std::wstring& path, const std::wstring& basePath, const package::FileCheck& base,
                 const platform::FileTimes& times = {});

// A "fldr" record.
Bytes FolderRecord(const std::wstring& path);

// A "remv" record.
Bytes RemovalRecord(const std::wstring& path, const package::FileCheck& oldFile);

std::uint32_t CrcOf(const Bytes& bytes);

// A small delta's two ends: bytes 0..99, and 40 of them, each plus 1,
// then 10 'i', which InstructionsOf({{40, 10, 0}}) builds from it.
extern const Bytes kOldTable;
extern const Bytes kNewTable;

// A temporary file holding `bytes`, positioned at its start.
platform::UniqueFile StreamOf(const Bytes& bytes);

// Everything in `stream`, from its start.
Bytes Contents(std::FILE* stream);

// The file that the delta record `record` rebuilds from `oldContent`,
// expecting on the way that the old file passes the record's check, that
// the rebuild succeeds and that it reads the record to its end.
Bytes RebuiltByDelta(const Bytes& record, const Bytes& oldContent);

}  // namespace delta_test
