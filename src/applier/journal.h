// The update's journal: the file ".quorvane-journal" in the game folder,
// written before the update makes its first side file and removed when the
// update has ended, so that a run that finds one knows that an update was
// cut off and everything that update may have left. It is self-contained
// (every name relative to the folder it lies in, whichever patch reads it)
// and versioned.
//
// Layout, every number little-endian:
//   head   "QVJN" | u16 version (2) | u32 run token | u32 CRC-32 of the 10 bytes before
//   entry  u8 type | u32 body length | body | u32 CRC-32 of type, length and body
//   entries, in the order the update made them:
//     'F' a folder the update is about to create: text (its path); written
//         before the folder is made
//     'S' a step: u8 kind (StepKind) | u8 flags (1: a file stood at the
//         destination; 2: the check below is known) | u32 index |
//         u64 creation, last access, last write time | u64 size | u32 CRC-32 |
//         text destination | text source | text partial | text backup
//     'M' the copy step of that index moves its base rather than copy it:
//         u32 index | u64 creation, last access, last write time of the base;
//         written and made durable before the base is renamed
//     'C' sealed: every step is listed above and every partial file is on
//         the disk: u32 number of steps
//     'U' the commit failed and its undo begins: written and made durable
//         before the undo touches anything; no body
//   text   u16 unit count | UTF-16LE units
// Paths are package paths (".\data\x.dat"), relative to the game folder.
// `source` names the base at another path of a copy or a based delta, and
// is empty for every other kind. Those steps stage a whole partial file
// before the seal, as the others do, so a recovery needs the source only to
// know the step as the update wrote it, and to put a moved base back where
// it was when it rolls back. A move names no step kind of its own: the
// step entry, written before the update knows whether the base moves, says
// "copy", and an 'M' entry names the move later. The check is the file the
// step's destination holds once it is done (a removal: the file it
// removes), where its record names one: what a recovery proves a file by
// before it removes, moves back or gives times to it. Version 1 had neither
// the check nor the base's times nor 'U'; it is still read (its steps are
// unchecked). A reader of version 1 refuses a version-2 journal, rather than
// take the undo of a failed commit for a commit to finish. A side name the
// step does not use is empty. Entries are written one by one and made
// durable together, so a cut may leave the last of them torn: an entry cut
// short by the end of the file, or zeros to its end, is the torn tail; an
// entry that fails its CRC with other bytes after it is damage, and the
// journal is read as damaged (JournalReader::damaged).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "applier/step.h"
#include "package/record_reader.h"
#include "platform/held_folder.h"
#include "platform/unique_file.h"

namespace applier {

constexpr std::uint16_t kJournalVersion = 2;

// A step as the journal names it.
struct JournalStep {
  StepKind kind = StepKind::kWholeFile;
  bool replaces = false;
  std::uint32_t index = 0;
  platform::FileTimes times;
  bool checked = false;  // `check` is known
  package::FileCheck check;
  std::wstring destination;
  std::wstring source;
  std::wstring partial;
  std::wstring backup;
};

// Writes the journal of one update. Every entry reaches the system before
// the call returns, so a killed process leaves it whole; the disk is made to
// hold it where the update needs that (Begin, AddMove's Flush, Seal,
// BeginUndo), by a flush of the journal alone, and, for the rest, by the
// flush of the commit.
class JournalWriter {
 public:
  JournalWriter() = default;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Creates the journal in the held install directory `folder`, which
  // outlives the writer (the name must be free), draws the run's token
  // (run()), writes the head and makes it durable. False when it cannot be
  // created or flushed.
  bool Begin(const platform::HeldFolder& folder);
  std::uint32_t run() const { return run_; }
  bool AddFolder(const std::wstring& relativePath);
  bool AddStep(const JournalStep& step);
  // Names the move of the copy step `index`'s base, whose times are
  // `baseTimes`; Flush makes it durable before the base is renamed.
  bool AddMove(std::uint32_t index, const platform::FileTimes& baseTimes);
  // Lists the end of the steps, `steps` of them, and makes the journal
  // durable: from then on a cut update is finished, not undone.
  bool Seal(std::uint32_t steps);
  // Lists that the undo of a failed commit begins, and makes the journal
  // durable: from then on a cut update is undone, not finished. False when
  // that fails.
  bool BeginUndo();
  // Closes the journal, removes it and makes its removal durable: the last
  // act of every update, before its outcome is shown. False when the
  // removal or its flush fails.
  bool End();
  // Closes the journal and leaves it for the next run.
  void Abandon();
  bool Begun() const { return folder_ != nullptr; }
  // Makes what was written so far durable; false when that fails.
  bool Flush();

 private:
  const platform::HeldFolder* folder_ = nullptr;
  platform::UniqueFile stream_;
  std::uint32_t run_ = 0;
};

enum class JournalRead {
  kNone,      // there is no journal
  kTorn,      // a journal cut off before its head was on the disk: no side file was made yet
  kReadable,  // its entries can be read
  kUnknown,   // another version, an entry of an unknown type, or a seal that does not fit
};

// One entry as read back.
struct JournalEntry {
  enum class Type { kFolder, kStep, kMove, kSeal, kUndo } type = Type::kStep;
  std::wstring folder;     // kFolder
  JournalStep step;        // kStep
  std::uint32_t index = 0;  // kMove: the step that moves its base
  platform::FileTimes baseTimes;  // kMove: the base's before the move (version 2)
  std::uint32_t steps = 0;  // kSeal: the number of steps before it
};

// Reads a journal entry by entry, in the order written.
class JournalReader {
 public:
  // Opens the journal in the held install directory `folder` and reads its
  // head.
  JournalRead Open(const platform::HeldFolder& folder);
  std::uint32_t run() const { return run_; }
  // Reads the next entry; false at the end, at an entry cut short or that
  // fails its CRC, and at one this program does not know, which unknown()
  // then tells. An entry that fails its CRC with anything but zeros after
  // it is no torn tail: damaged() then tells.
  bool Next(JournalEntry& entry);
  bool unknown() const { return unknown_; }
  bool damaged() const { return damaged_; }
  // Closes the journal, which Windows removes only once no one holds it.
  void Close() { stream_.reset(); }

 private:
  platform::UniqueFile stream_;
  std::uint32_t run_ = 0;
  std::uint16_t version_ = 0;
  bool unknown_ = false;
  bool damaged_ = false;
};

}  // namespace applier
