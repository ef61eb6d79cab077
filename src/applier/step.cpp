// What every kind of step shares, and the choice of the unit for a kind.
#include "applier/step.h"

#include <cstring>

#include "applier/base_file.h"
#include "applier/folder_step.h"
#include "applier/move_step.h"
#include "applier/removal_step.h"
#include "applier/replace_step.h"
#include "applier/times_step.h"
#include "package/layout.h"
#include "platform/unique_file.h"

namespace applier {

// fflush runs first and its result is kept, so a failed write is still reported after fclose,
// which always runs and releases the stream; a failing fclose counts as well.
bool CloseWritten(std::FILE* stream) {
  const bool written = std::fflush(stream) == 0;
  return std::fclose(stream) == 0 && written;
}

namespace {
// At namespace scope, not in NoFolder: a function's static with a
// destructor is guarded, and the guard's error path would link the whole
// exception runtime into the Windows program (some 30 KB).
const platform::HeldFolder kNoFolder;
}  // namespace

// Every caller gets the same namespace-scope empty folder, so a StepPaths can point at it without
// owning it, and its folder is never null.
const platform::HeldFolder& NoFolder() { return kNoFolder; }

std::optional<platform::FileIdentity> IdentityIn(const platform::HeldFolder& folder, const std::wstring& name) {
  const std::optional<platform::NameInfo> info = folder.LookAt(name);
  if (!info) return std::nullopt;
  return info->identity;
}

// A file that cannot be opened, or whose size cannot be read, counts as different, never as equal.
bool SameBytes(const platform::HeldFolder& aFolder, const std::wstring& a, const platform::HeldFolder& bFolder,
               const std::wstring& b) {
  const platform::UniqueFile first(aFolder.OpenForReading(a));
  const platform::UniqueFile second(bFolder.OpenForReading(b));
  if (!first || !second) return false;
  const std::optional<std::uint64_t> size = platform::SizeOfStream(first.get());
  if (!size || size != platform::SizeOfStream(second.get())) return false;
  unsigned char one[package::StreamChunkSize];
  unsigned char other[package::StreamChunkSize];
  // Each round reads one chunk from each file. A short or differing second read ends it false. A
  // short first read marks the end, and only then are both streams checked for errors, so a read
  // error is not taken for equality. Two files of exactly two chunks take three rounds, the last
  // reading 0 bytes from each.
  for (;;) {
    const std::size_t read = std::fread(one, 1, sizeof one, first.get());
    if (std::fread(other, 1, sizeof other, second.get()) != read || std::memcmp(one, other, read) != 0) return false;
    if (read < sizeof one) return !std::ferror(first.get()) && !std::ferror(second.get());
  }
}

bool HoldsFile(const platform::HeldFolder& folder, const std::wstring& name, const package::FileCheck& check) {
  UpdateFault ignored;
  return CheckBaseFile(folder, name, check, ignored) == BaseState::kMatches;
}

// A name that cannot be looked at counts as having no other names.
bool HasOtherNames(const platform::HeldFolder& folder, const std::wstring& name) {
  const std::optional<platform::NameInfo> info = folder.LookAt(name);
  return info && info->names > 1;
}

void RemoveIfStill(const platform::HeldFolder& folder, const std::wstring& name,
                   const std::optional<platform::FileIdentity>& identity) {
  const std::optional<platform::FileIdentity> found = IdentityIn(folder, name);
  // The optionals are compared, so a missing name never equals a given identity and nothing is
  // removed.
  if (identity ? found == *identity : found.has_value()) folder.RemoveFile(name);
}

void MoveBackupBack(const StepPaths& paths, bool replace) {
  const platform::HeldFolder& folder = *paths.folder;
  platform::FileTimes oldTimes;
  // The times are read from the second name before the move. They are written only if both the
  // read and the move succeed. A failed move leaves the old file under its second name.
  const bool haveTimes = folder.ReadTimes(paths.backup, oldTimes);
  if (folder.Move(paths.backup, folder, paths.destination, replace) && haveTimes) {
    folder.WriteTimes(paths.destination, oldTimes);
  }
}

// kMove counts because its base is renamed to the partial name. A removal, a times step and a
// folder write no partial file.
bool UsesPartial(StepKind kind) {
  return kind == StepKind::kWholeFile || kind == StepKind::kDelta || kind == StepKind::kCopy ||
         kind == StepKind::kBasedDelta || kind == StepKind::kMove;
}

namespace {

// A kind's unit: its commit, undo and finish.
struct StepUnit {
  bool (*commit)(Step&, const StepPaths&);
  void (*undo)(const Step&, const StepPaths&);
  bool (*finish)(const Step&, const StepPaths&);
};

const StepUnit& UnitOf(StepKind kind) {
  static const StepUnit kReplace{replace_step::Commit, replace_step::Undo, replace_step::Finish};
  static const StepUnit kRemoval{removal_step::Commit, removal_step::Undo, removal_step::Finish};
  static const StepUnit kTimes{times_step::Commit, times_step::Undo, times_step::Finish};
  static const StepUnit kFolder{folder_step::Commit, folder_step::Undo, folder_step::Finish};
  // A move commits and finishes as a replacement does, its base being the partial file by then;
  // only its undo is its own.
  static const StepUnit kMove{replace_step::Commit, move_step::Undo, replace_step::Finish};
  switch (kind) {
    case StepKind::kRemoval:
      return kRemoval;
    case StepKind::kTimes:
      return kTimes;
    case StepKind::kFolder:
      return kFolder;
    case StepKind::kMove:
      return kMove;
    default:
      // Whole files, copies and deltas differ only in how they are staged.
      return kReplace;
  }
}

}  // namespace

// Each of the three entry points dispatches through UnitOf.
bool CommitStep(Step& step, const StepPaths& paths) { return UnitOf(step.kind).commit(step, paths); }

void UndoStep(const Step& step, const StepPaths& paths) { UnitOf(step.kind).undo(step, paths); }

bool FinishStep(const Step& step, const StepPaths& paths) { return UnitOf(step.kind).finish(step, paths); }

}  // namespace applier
