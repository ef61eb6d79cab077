// A package's work summary (layout.h): what each record gives the applier
// to do, written after the last record by the publisher and read before the
// first by the applier, for its progress alone.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "package/record_reader.h"
#include "package/trailer.h"

namespace package {

// One entry of a summary: a record's work and its bytes in the package.
struct RecordWork {
  std::uint64_t work = 0;
  std::uint32_t bytes = 0;
  bool operator==(const RecordWork& other) const { return work == other.work && bytes == other.bytes; }
};

// The work of `records` in all, when they fill exactly the package's
// `recordBytes` before the summary, none with 0 bytes, and their work
// fits in 64 bits; nothing when they do not describe that package.
std::optional<std::uint64_t> WorkSummaryTotal(const std::vector<RecordWork>& records, std::uint64_t recordBytes);

// The work of a record of `kind` with `head`, as layout.h counts it;
// `fileBytes` is what a "file" record's stream inflates to. 0 for a kind
// that is no record.
std::uint64_t WorkOf(RecordKind kind, const RecordHead& head, std::uint64_t fileBytes);

// Writes the summary of `records` at the stream's position; nothing for a
// package without records. False when a write failed.
bool WriteWorkSummary(std::FILE* carrier, const std::vector<RecordWork>& records);

// The summary of the package at `bounds`, found back from its trailer:
// empty when the package has none, or one whose count and closing length
// disagree. Whether its entries describe the package is WorkSummaryTotal's
// to tell. The stream is left on the package's first byte either way.
std::vector<RecordWork> ReadWorkSummary(std::FILE* carrier, const PackageBounds& bounds);

// After ReadRecordHead gave kWorkSummary with `head.workEntries`: reads the
// entries and the closing length into `records`. False when the package
// ends first or the closing length is not the summary's size; the stream
// then stands wherever reading stopped.
bool ReadWorkEntries(std::FILE* package, std::uint32_t count, std::vector<RecordWork>& records);

// The same without keeping them: moves the stream past the summary's end,
// as the applier's record walk does. False when the seek fails.
bool SkipWorkEntries(std::FILE* package, std::uint32_t count);

}  // namespace package
