// Reading a located package record by record, whichever layout it has: the
// records of the first layout one head at a time, or an update patch's
// index read whole first and handed out entry by entry, each with the
// carrier set on its data. Apply mode and every publisher's tool read a
// package through this, and through nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "package/content_source.h"
#include "package/delta_instructions.h"
#include "package/stream_cursor.h"
#include "package/layout.h"
#include "package/record_reader.h"
#include "package/trailer.h"
#include "package/work_summary.h"

namespace package {

enum class OpenResult {
  kRecords,       // the first layout: records with their heads, no index
  kIndexed,       // an index, read whole and found to describe the package
  kDamagedIndex,  // an index that cannot be read or does not fit the package
  kNewerIndex,    // an index of a version, or with fields, this reader cannot apply
};

class PackageReader final : public ContentSource {
 public:
  PackageReader() = default;
  PackageReader(const PackageReader&) = delete;
  PackageReader& operator=(const PackageReader&) = delete;

  // Reads how the package at `bounds` of `carrier` begins (LocatePackage
  // found it): an index is read whole and checked against the package
  // (its entries, their paths, their data's lengths, which must fill the
  // package up to the trailer exactly); the first layout's records are
  // left for Next. The carrier is left on the first record's head or the
  // first entry's data on kRecords or kIndexed, anywhere otherwise.
  OpenResult Open(std::FILE* carrier, const PackageBounds& bounds);

  // The next record: the first layout's by ReadRecordHead (a work summary
  // included); an indexed package's next entry, its head as a record of
  // its kind would give it, with the carrier set on its data. kEnd after
  // the last entry, with the trailer read; kDataMisplaced when the data
  // of the entry before did not end where the index said (a stream shorter
  // than its length) or the carrier cannot be set on the data. A solid
  // entry's content or instructions that its reader left unread are read
  // to nowhere first, so that its run goes on where the next entry's
  // begins. A solid delta's head names the run's streams (solidStreams),
  // which ReadDeltaInstructions then reads.
  RecordKind Next(RecordHead& head);

  // Passes over the data of the entry that Next gave last, unread: the
  // next Next sets the carrier on the data of the entry after it. For an
  // alternative not taken; no entry of a solid stream is one.
  void Skip();
  // Lets each delta of a solid run be read twice (ReadDeltaInstructions
  // again with the same head), as a check that rebuilds what it has just
  // walked needs; it costs a copy of the streams' state before each delta.
  void KeepSolidDeltasForRereading() { solidDeltas_.rereadable = true; }

  // The entries right after the one Next gave last that are alternatives
  // of it (kEntryAlternative), and the head and kind of the `index`th of
  // them (from 0), as Next will give them.
  std::size_t AlternativesAfter() const;
  const RecordHead& Upcoming(std::size_t index, RecordKind& kind) const;

  // The content of the whole file that Next gave last (ContentSource): its
  // own stream (a zlib one from the carrier's position, an LZMA one by its
  // length), or its slice of the solid stream it belongs to. A solid file's slice must be its size exactly,
  // and the last file of a solid stream finds that stream's end exactly at
  // its length: kDamaged otherwise, kCutShort when the stream's bytes run
  // out first.
  InflateResult InflateContent(InflateSink& sink) override;

  std::FILE* file() const override { return carrier_; }
  bool indexed() const { return indexed_; }
  // An indexed package: where its data begins, and each entry's work and
  // data bytes, in order (work_summary.h); empty for the first layout.
  std::uint64_t dataStart() const { return dataStart_; }
  const std::vector<RecordWork>& work() const { return work_; }

 private:
  struct Entry {
    RecordKind kind;
    RecordHead head;
    bool endsSolid = false;  // the last entry of its solid run
  };

  // Reads to nowhere what the caller left unread of the solid entry Next
  // gave last, so that its run's streams go on where the next entry's
  // content begins. False when that content is damaged.
  bool TakePendingContent();

  std::FILE* carrier_ = nullptr;
  bool indexed_ = false;
  std::vector<Entry> entries_;
  std::vector<RecordWork> work_;
  std::size_t next_ = 0;
  std::uint64_t dataStart_ = 0;
  std::uint64_t position_ = 0;  // where the next entry's data begins
  std::uint64_t trailer_ = 0;
  // The solid runs in hand, of files and of deltas, and whether the
  // content of the entry Next gave last is still unread.
  StreamCursor solidFile_;
  SolidDeltaStreams solidDeltas_;
  const Entry* current_ = nullptr;
  bool contentPending_ = false;
  bool skipped_ = false;  // the data of the entry Next gave last is passed over
};

}  // namespace package
