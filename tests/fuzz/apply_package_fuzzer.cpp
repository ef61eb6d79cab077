// The fuzz target of apply mode. Each input is a whole carrier: a program
// image with a package at its end, or any other bytes. It is written to a
// file and applied, as the apply driver does it, into a fresh install
// directory that already holds a few game files. Properties checked:
// - staging a record replaces, removes and changes no file that exists; it
//   adds only directories and partial files;
// - a record that is staged leaves the carrier on the byte after its zlib
//   stream, which inflates in full;
// - the package reader accepts a delta's instructions exactly when a plain
//   reading of the layout over whole buffers does, and hands on no piece
//   that reaches outside the old file or past the new size; it reads the
//   head of a copy, a based delta or a folder exactly when a plain reading
//   finds it whole, with the same paths and base check;
// - an update that fails, in either phase, leaves the install directory
//   exactly as it was: the same files with the same content, the same
//   directories, nothing more;
// - a delta is staged only against the very file it names, with
//   instructions that hold and build the file it names; a removal only of
//   that file or of one already gone;
// - an update that completes changes exactly the files its records name,
//   each holding what the last record for it inflates to by zlib on its
//   own or a delta builds from the old file by a plain reading of the
//   layout, removes exactly the files its removals name and the folders
//   that held nothing else, adds no directory that is not a parent of one
//   of them, and leaves no side file;
// - the reader takes an index only when a plain reading of it takes it
//   whole, and then stages each entry as the plain reading describes it
//   (the same checks as above, a solid file's content its slice of its
//   solid stream); an index it refuses changes nothing;
// - nothing is ever written beside the install directory, and only files
//   and directories appear in it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/globals.h"
#include "applier/apply_records.h"
#include "applier/step_list.h"
#include "applier/update.h"
#include "package/delta_instructions.h"
#include "package/side_file_names.h"
#include "package/package_reader.h"
#include "package/trailer.h"
#include "package/work_summary.h"
#include "platform/platform.h"
#include "platform/posix/native_path.h"
#include "platform/unique_file.h"
#include "progress/progress.h"
#include "property_check.h"
#include "index_peek.h"
#include "record_peek.h"
#include "tree_snapshot.h"

namespace fs = std::filesystem;

namespace {

constexpr char kCarrierName[] = "carrier.exe";
constexpr char kInstallName[] = "install";
constexpr char kWorkName[] = "work";

// Game files that the install directory holds before each input; the seed
// corpus names some of them, so that replacing a file is exercised.
constexpr struct {
  const char* path;
  const char* content;
} kGameFiles[] = {
    {"zanthe.exe", "MZ engine"},
    {"a.txt", "a.txt as installed"},
    {"victim.txt", "victim.txt as installed"},
    {"data/data7.dat", "data7.dat as installed"},
    {"data/settings.ini", "[display]\nwidth=640\n"},
};

// The largest file a delta may build for the fuzz target to apply it.
constexpr std::uint64_t kLargestDeltaResult = 1 << 20;

// <scratch>/work/{carrier.exe,install}: the scratch directory must hold
// only work, and work only the carrier and the install directory, so that
// anything written beside the install directory, one or two levels up,
// shows.
fs::path g_scratch;

void RemoveScratch() {
  std::error_code ignored;
  fs::remove_all(g_scratch, ignored);
}

// Scratch space in $QUORVANE_FUZZ_SCRATCH, else on tmpfs when there is one:
// each input writes a few files. A run that aborts on a finding leaves its
// scratch directory behind, for a look.
fs::path MakeScratch() {
  const char* tmpfs = "/dev/shm";
  const char* chosen = std::getenv("QUORVANE_FUZZ_SCRATCH");
  const fs::path base = chosen != nullptr && *chosen != '\0' ? fs::path(chosen)
                        : access(tmpfs, W_OK) == 0         ? fs::path(tmpfs)
                                                           : fs::temp_directory_path();
  std::string pattern = (base / "quorvane-fuzz-XXXXXX").string();
  fuzz::Require(mkdtemp(pattern.data()) != nullptr, "cannot create the scratch directory");
  return pattern;
}

// A program path: UTF-16 units with "\" separators.
std::wstring ProgramPath(const fs::path& path) {
  std::wstring units;
  for (const char16_t unit : path.u16string()) units += unit == u'/' ? L'\\' : static_cast<wchar_t>(unit);
  return units;
}

void WriteFile(const fs::path& path, const void* bytes, std::size_t size) {
  std::ofstream file(path, std::ios::binary);
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  fuzz::Require(file.good(), "cannot write a file of the scratch directory");
}

bool SameFile(const fs::path& a, const std::wstring& programPath) {
  struct stat info;
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(programPath);
  return stat(a.c_str(), &info) == 0 && identity &&
         *identity == platform::FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                             static_cast<std::uint64_t>(info.st_ino)};
}

std::set<std::string> EntriesOf(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

bool IsSideFile(const std::string& path) {
  return package::IsSideFileName(ProgramPath(fs::path(path).filename()));
}

// Hands out what a delta's instructions build, checking each piece against
// the sizes the record names.
class BoundsCheckingTarget final : public package::DeltaTarget {
 public:
  BoundsCheckingTarget(std::uint64_t oldSize, std::uint64_t newSize) : oldSize_(oldSize), newSize_(newSize) {}
  bool Copy(std::uint64_t oldOffset, const unsigned char*, std::size_t count) override {
    fuzz::Require(oldOffset <= oldSize_ && count <= oldSize_ - oldOffset, "a delta copy reaches past the old file");
    return Add(count);
  }
  bool Insert(const unsigned char*, std::size_t count) override { return Add(count); }
  std::uint64_t written() const { return written_; }

 private:
  bool Add(std::size_t count) {
    fuzz::Require(count <= newSize_ - written_, "a delta writes past the new size");
    written_ += count;
    return true;
  }
  std::uint64_t oldSize_;
  std::uint64_t newSize_;
  std::uint64_t written_ = 0;
};

// The package reader accepts a delta's instructions exactly when a plain
// reading of the layout does, and never hands on a piece out of bounds.
// The stream is left where it stood.
void CheckDeltaReader(std::FILE* package, const fuzz::RecordPeek& peek) {
  const bool based = peek.kind == fuzz::PeekKind::kBasedDelta;
  if ((peek.kind != fuzz::PeekKind::kDelta && !based) || !peek.checksRead) return;
  const long start = std::ftell(package);
  package::RecordHead head;
  const package::RecordKind kind = based ? package::RecordKind::kBasedDelta : package::RecordKind::kDelta;
  const bool readable = package::ReadRecordHead(package, head) == kind;
  fuzz::Require(!readable || std::ftell(package) == peek.streamStart, "a delta's streams start elsewhere");
  BoundsCheckingTarget target(peek.oldSize, peek.newSize);
  const bool accepted =
      readable && package::ReadDeltaInstructions(package, head, target) == package::DeltaResult::kComplete;
  const bool valid = readable && peek.deltaWhole &&
                     fuzz::ReferenceRebuild(peek.deltaStreams, nullptr, peek.oldSize, peek.newSize).has_value();
  fuzz::Require(accepted == valid, accepted ? "the reader accepted an invalid delta" : "the reader refused a valid delta");
  fuzz::Require(!accepted || target.written() == peek.newSize, "an accepted delta built another size than it names");
  fuzz::Require(!accepted || std::ftell(package) == peek.streamEnd, "an accepted delta left the carrier elsewhere");
  fuzz::Require(std::fseek(package, start, SEEK_SET) == 0, "cannot seek back after reading a delta");
}

// The package reader reads the head of a copy, a based delta or a folder
// exactly when a plain reading of the layout finds it whole, with a path
// and a base's path that are not empty, gives the same base and check, and
// stops right after the head. The stream is left where it stood.
void CheckHeadReader(std::FILE* package, const fuzz::RecordPeek& peek) {
  package::RecordKind expected;
  switch (peek.kind) {
    case fuzz::PeekKind::kCopy:
      expected = package::RecordKind::kCopy;
      break;
    case fuzz::PeekKind::kBasedDelta:
      expected = package::RecordKind::kBasedDelta;
      break;
    case fuzz::PeekKind::kFolder:
      expected = package::RecordKind::kFolder;
      break;
    default:
      return;
  }
  const long start = std::ftell(package);
  package::RecordHead head;
  const bool read = package::ReadRecordHead(package, head) == expected;
  const bool whole = peek.headWhole && !peek.path.empty() &&
                     (peek.kind == fuzz::PeekKind::kFolder || !peek.basePath.empty());
  fuzz::Require(read == whole, read ? "the reader read a head that is not whole" : "the reader refused a whole head");
  if (read) {
    fuzz::Require(std::ftell(package) == peek.headEnd, "the reader stopped elsewhere than the head's end");
    fuzz::Require(head.path == peek.path && head.basePath == peek.basePath, "the reader read other paths");
    fuzz::Require(peek.kind == fuzz::PeekKind::kFolder ||
                      (head.oldFile.size == peek.oldSize && head.oldFile.crc == peek.oldCrc),
                  "the reader read another base check");
  }
  fuzz::Require(std::fseek(package, start, SEEK_SET) == 0, "cannot seek back after reading a head");
}

// The step of the record walk: each record peeked at before it is staged,
// and the install directory checked after it.
class CheckedStaging {
 public:
  CheckedStaging(const std::uint8_t* carrier, std::size_t size, const fs::path& install, applier::Update& update)
      : carrier_(carrier), size_(size), install_(install), update_(update), before_(fuzz::SnapshotTree(install)) {}

  int operator()(package::PackageReader& reader) {
    std::FILE* const package = reader.file();
    // An indexed package's entries come from a plain reading of its index;
    // the first layout's records are peeked at one by one, their heads read
    // again by the reader to compare.
    if (reader.indexed()) {
      fuzz::Require(indexPeeks_.has_value(), "the reader took an index that a plain reading does not");
      // An entry and its alternatives are one step: the way the folder
      // holds is staged, the others passed over; where none fits, the step
      // fails.
      std::vector<fuzz::RecordPeek> run;
      if (next_ < indexPeeks_->size()) run.push_back((*indexPeeks_)[next_++]);
      while (next_ < indexPeeks_->size() && (*indexPeeks_)[next_].alternative) run.push_back((*indexPeeks_)[next_++]);
      if (run.size() < 2) return Stage(reader, run.empty() ? fuzz::RecordPeek{} : run.front());
      const std::optional<std::size_t> chosen = PlainChoice(run);
      return Stage(reader, run[chosen.value_or(0)], !chosen);
    }
    const fuzz::RecordPeek peek = fuzz::PeekRecord(package, carrier_, size_, g_installDir);
    // Counted zeros and seeks back let a few bytes of delta build a file of
    // any size: one larger than the fuzzer wants to write is left unread,
    // and the update fails there as a refused record would.
    if (peek.kind == fuzz::PeekKind::kDelta && peek.checksRead && peek.newSize > kLargestDeltaResult) return 0;
    CheckDeltaReader(package, peek);
    CheckHeadReader(package, peek);
    return Stage(reader, peek);
  }

  // Takes the package at `start` and its trailer at `trailer` as indexed,
  // for the plain reading of its index.
  void ReadIndex(std::uint64_t start, std::uint64_t trailer) {
    indexPeeks_ = fuzz::PeekIndex(carrier_, start, trailer, g_installDir);
  }

  // Stages the record `peek` describes and checks the folder after it;
  // with `noWay`, the step must fail.
  int Stage(package::PackageReader& reader, const fuzz::RecordPeek& peek, bool noWay = false) {
    std::FILE* const package = reader.file();
    progress::Progress& progress = progress::OfUpdate();
    progress.BeginRecord(static_cast<std::uint64_t>(std::ftell(package)));
    const bool summary = peek.kind == fuzz::PeekKind::kWorkSummary;
    const std::optional<fuzz::TreeSnapshot> ahead =
        summary ? std::optional<fuzz::TreeSnapshot>(fuzz::SnapshotTree(install_)) : std::nullopt;
    const int result = ApplyNextRecord(reader, update_);
    const progress::Snapshot measured = progress.Read();
    fuzz::Require(measured.done <= measured.total, "the bar went past its total");
    const fuzz::TreeSnapshot now = fuzz::SnapshotTree(install_);
    fuzz::Require(now.others.empty(), ("not a file or a directory: " + fuzz::ListPaths(now.others)).c_str());
    const std::vector<std::string> removed = fuzz::RemovedEntries(before_, now);
    fuzz::Require(removed.empty(), ("staging removed " + fuzz::ListPaths(removed)).c_str());
    for (const std::string& path : fuzz::AddedOrChangedFiles(before_, now)) {
      fuzz::Require(before_.files.count(path) == 0 && IsSideFile(path), ("staging changed " + path).c_str());
    }
    if (summary) {
      // Stepped over, for the progress alone: nothing staged, nothing changed.
      fuzz::Require(result == 1, "the work summary was refused");
      fuzz::Require(std::ftell(package) == peek.streamEnd, "the carrier is not left right after the work summary");
      fuzz::Require(now.files == ahead->files && now.directories == ahead->directories,
                    "stepping over the work summary changed the folder");
      return result;
    }
    fuzz::Require(!noWay || result == 0, "staged a file that none of its ways fits");
    if (result == 1) {
      fuzz::Require(peek.kind != fuzz::PeekKind::kOther && !peek.destination.empty(),
                    "staged a record without a known tag and a path");
      // A solid file's stream goes on past it.
      fuzz::Require(peek.solid || std::ftell(package) == peek.streamEnd,
                    "the carrier is not left right after the staged record");
      StagedRecord record{peek, NameBefore(peek.destination), std::nullopt, true};
      switch (peek.kind) {
        case fuzz::PeekKind::kFile:
          fuzz::Require(peek.solid || peek.content.has_value(),
                        "staged a record whose zlib stream does not inflate in full");
          record.content = peek.content;
          break;
        case fuzz::PeekKind::kDelta:
          record.content = AlreadyResult(peek, record.name) ? before_.files.at(record.name)
                                                            : CheckedRebuild(peek, record.name);
          break;
        case fuzz::PeekKind::kBasedDelta:
          record.content = CheckedRebuild(peek, BaseName(peek));
          break;
        case fuzz::PeekKind::kCopy:
          record.content = CheckedCopy(peek, record.checksMatch);
          break;
        case fuzz::PeekKind::kRemoval:
          record.checksMatch = CheckedRemovalBase(peek, record.name);
          break;
        case fuzz::PeekKind::kFolder:
          fuzz::Require(fs::is_directory(fs::path(platform::posix::ToNativePath(peek.destination))),
                        "staged a folder that is not there");
          break;
        default:
          fuzz::Violated("staged a record of no known kind");
      }
      staged_.push_back(record);
    }
    return result;
  }

  // A record that was staged: what it was, the generic name below the
  // install directory of the file it names as that stood before the update
  // (empty when there was none), the content it writes (none for a
  // removal), and whether the old file it reads was the one it names by
  // CRC-32 as well as by size. A copy's base and a removed file have only
  // their size checked while their record is staged; their content is read
  // once, at the end of staging, so an update with one that differs must
  // not complete.
  struct StagedRecord {
    fuzz::RecordPeek peek;
    std::string name;
    std::optional<std::string> content;
    bool checksMatch;
  };

  const fuzz::TreeSnapshot& before() const { return before_; }
  const std::vector<StagedRecord>& staged() const { return staged_; }

 private:
  std::string NameBefore(const std::wstring& destination) const {
    for (const auto& [path, content] : before_.files) {
      if (SameFile(install_ / path, destination)) return path;
    }
    return std::string();
  }

  // The file before the update at the package path `path`; null when none
  // was there.
  const std::string* FileBefore(const std::wstring& path) const {
    std::wstring joined = g_installDir;
    if (path.empty() || !platform::JoinPath(joined, path)) return nullptr;
    const std::string name = NameBefore(joined);
    return name.empty() ? nullptr : &before_.files.at(name);
  }

  // Of a run of ways to one file, the one the update takes, by what the
  // folder held before it: the first whose base is there with the size and
  // CRC-32 it names (a base alone of its size, with no whole file and no
  // result in place to tell it from, or a copy onto its own path, is taken
  // by its size: its step checks it); else, where the file is its result already, the first delta or
  // copy; else the whole file; a removal's first; nothing otherwise.
  std::optional<std::size_t> PlainChoice(const std::vector<fuzz::RecordPeek>& run) const {
    const bool removal = run.front().kind == fuzz::PeekKind::kRemoval;
    std::optional<std::size_t> whole;
    std::optional<std::size_t> firstBased;
    std::vector<std::size_t> sized;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const fuzz::RecordPeek& way = run[i];
      if (way.kind == fuzz::PeekKind::kFile) {
        if (!whole) whole = i;
        continue;
      }
      if (!firstBased) firstBased = i;
      const bool elsewhere = way.kind == fuzz::PeekKind::kCopy || way.kind == fuzz::PeekKind::kBasedDelta;
      const std::string* base = FileBefore(elsewhere ? way.basePath : way.path);
      if (base != nullptr && base->size() == way.oldSize) sized.push_back(i);
    }
    const std::string* destination = FileBefore(run.front().path);
    const bool maybeResult = !removal && destination != nullptr && destination->size() == run.front().newSize;
    // A copy onto its own path of the file it builds is the result in place.
    const fuzz::RecordPeek& alone = run[sized.empty() ? 0 : sized.front()];
    const bool ownResult = alone.kind == fuzz::PeekKind::kCopy &&
                           applier::SpelledPath(alone.basePath) == applier::SpelledPath(alone.path);
    if (sized.size() == 1 && !whole && (!maybeResult || ownResult)) return sized.front();
    for (const std::size_t i : sized) {
      const bool elsewhere = run[i].kind == fuzz::PeekKind::kCopy || run[i].kind == fuzz::PeekKind::kBasedDelta;
      if (fuzz::Crc32Of(*FileBefore(elsewhere ? run[i].basePath : run[i].path)) == run[i].oldCrc) return i;
    }
    if (maybeResult && fuzz::Crc32Of(*destination) == run.front().newCrc) return firstBased.value_or(0);
    if (whole) return whole;
    if (removal) return 0;
    return std::nullopt;
  }

  // The name before the update of the base that a copy or a based delta
  // names; empty when it was not there.
  std::string BaseName(const fuzz::RecordPeek& peek) const {
    fuzz::Require(!peek.basePath.empty(), "staged a record from a base without a path");
    std::wstring base = g_installDir;
    fuzz::Require(platform::JoinPath(base, peek.basePath), "staged a record from a base outside the folder");
    return NameBefore(base);
  }

  // True when the file at a delta's destination is the file it builds
  // already: the update passes its instructions over unread.
  bool AlreadyResult(const fuzz::RecordPeek& peek, const std::string& name) const {
    if (name.empty() || !peek.checksRead) return false;
    const std::string& file = before_.files.at(name);
    return file.size() == peek.newSize && fuzz::Crc32Of(file) == peek.newCrc;
  }

  // A staged copy: its base was there, of the size it names, and its
  // content is what it writes; `checksMatch` tells whether that is the
  // CRC-32 it names.
  std::string CheckedCopy(const fuzz::RecordPeek& peek, bool& checksMatch) const {
    fuzz::Require(peek.headWhole, "staged a copy that cannot be read whole");
    const std::string name = BaseName(peek);
    fuzz::Require(!name.empty(), "staged a copy whose base is not there");
    const std::string& base = before_.files.at(name);
    fuzz::Require(base.size() == peek.oldSize, "staged a copy of a file of another size than it names");
    checksMatch = fuzz::Crc32Of(base) == peek.oldCrc;
    return base;
  }

  // A staged delta: its old file (at its own path, or a based delta's
  // base) was there, of the size it names, and a plain reading of its
  // instructions over that file builds the file it names. The old file's
  // CRC-32 is not asked: the result's is, and an old file that differs
  // only in bytes the new one does not take builds it all the same.
  // A solid delta whose run's streams do not inflate whole builds what
  // nobody here knows, short of its CRC-32, which the update checks.
  std::optional<std::string> CheckedRebuild(const fuzz::RecordPeek& peek, const std::string& name) const {
    if (peek.solid && !peek.runWhole) return std::nullopt;
    fuzz::Require(peek.deltaWhole && peek.checksRead, "staged a delta that cannot be read whole");
    fuzz::Require(!name.empty(), "staged a delta whose old file is not there");
    const std::string& old = before_.files.at(name);
    fuzz::Require(old.size() == peek.oldSize, "staged a delta against a file of another size than it names");
    const std::optional<std::string> built = fuzz::ReferenceRebuild(peek.deltaStreams, &old, peek.oldSize, peek.newSize);
    fuzz::Require(built.has_value(), "staged a delta whose instructions do not hold");
    fuzz::Require(fuzz::Crc32Of(*built) == peek.newCrc, "staged a delta that builds another file than it names");
    return built;
  }

  // A staged removal names a file that is gone already or one of the size
  // there; true when that file is also of the CRC-32 it names.
  bool CheckedRemovalBase(const fuzz::RecordPeek& peek, const std::string& name) const {
    fuzz::Require(peek.checksRead, "staged a removal that cannot be read whole");
    if (name.empty()) return true;
    const std::string& old = before_.files.at(name);
    fuzz::Require(old.size() == peek.oldSize, "staged the removal of a file of another size than it names");
    return fuzz::Crc32Of(old) == peek.oldCrc;
  }

  const std::uint8_t* carrier_;
  std::size_t size_;
  fs::path install_;
  applier::Update& update_;
  fuzz::TreeSnapshot before_;  // the install tree before the update
  std::vector<StagedRecord> staged_;
  std::optional<std::vector<fuzz::RecordPeek>> indexPeeks_;  // an indexed package's entries
  std::size_t next_ = 0;
};

void CheckUnchanged(const fuzz::TreeSnapshot& before, const fuzz::TreeSnapshot& after) {
  const std::vector<std::string> changed = fuzz::AddedOrChangedFiles(before, after);
  fuzz::Require(changed.empty(), ("a failed update changed " + fuzz::ListPaths(changed)).c_str());
  const std::vector<std::string> removed = fuzz::RemovedEntries(before, after);
  fuzz::Require(removed.empty(), ("a failed update removed " + fuzz::ListPaths(removed)).c_str());
  fuzz::Require(after.directories == before.directories, "a failed update left a directory it created");
}

// The generic path below `install` of a file that `destination` names.
std::string RelativeName(const fs::path& install, const std::wstring& destination) {
  for (const auto& [path, content] : fuzz::SnapshotTree(install).files) {
    if (SameFile(install / path, destination)) return path;
  }
  return std::string();
}

void CheckCompleted(const fs::path& install, const CheckedStaging& staging, const fuzz::TreeSnapshot& after) {
  // Relative path -> content of the last record for it; none for a removal.
  std::map<std::string, std::optional<std::string>> expected;
  std::vector<std::string> folders;  // generic paths of the folder records
  for (const auto& record : staging.staged()) {
    fuzz::Require(record.checksMatch, "a completed update copied or removed another file than its record names");
    if (record.peek.kind == fuzz::PeekKind::kFolder) {
      const fs::path folder(platform::posix::ToNativePath(record.peek.destination));
      fuzz::Require(fs::is_directory(folder), "a completed update left a folder record's folder missing");
      folders.push_back(fs::relative(folder, install).generic_string());
      continue;
    }
    if (record.peek.kind == fuzz::PeekKind::kRemoval) {
      if (!record.name.empty()) expected[record.name] = std::nullopt;
      continue;
    }
    // A solid stream that the update read to its end inflates whole.
    fuzz::Require(record.content.has_value(), "a completed update wrote a file whose content does not inflate whole");
    const std::string name = RelativeName(install, record.peek.destination);
    fuzz::Require(!name.empty(), "a completed update left a record's destination missing");
    expected[name] = record.content;
  }
  for (const auto& [name, content] : expected) {
    if (content) {
      fuzz::Require(after.files.count(name) == 1 && after.files.at(name) == *content,
                    ("the applied file does not hold what its record builds: " + name).c_str());
    } else {
      fuzz::Require(after.files.count(name) == 0, ("a removed file is still there: " + name).c_str());
    }
  }
  for (const std::string& path : fuzz::AddedOrChangedFiles(staging.before(), after)) {
    fuzz::Require(expected.count(path) == 1, ("the update changed a file no record names: " + path).c_str());
  }
  // What went: files that removals name, and folders that held nothing else.
  for (const std::string& path : fuzz::RemovedEntries(staging.before(), after)) {
    if (staging.before().files.count(path) == 1) {
      fuzz::Require(expected.count(path) == 1 && !expected.at(path), ("the update removed " + path).c_str());
      continue;
    }
    const std::string prefix = path + "/";
    for (const auto& [name, content] : staging.before().files) {
      const bool inside = name.compare(0, prefix.size(), prefix) == 0;
      fuzz::Require(!inside || (expected.count(name) == 1 && !expected.at(name)),
                    ("the update removed a folder that held a file no removal names: " + path).c_str());
    }
  }
  for (const std::string& directory : after.directories) {
    if (staging.before().directories.count(directory) == 1) continue;
    const std::string prefix = directory + "/";
    bool parent = false;
    for (const auto& [name, content] : expected) {
      parent = parent || (content && name.compare(0, prefix.size(), prefix) == 0);
    }
    for (const std::string& folder : folders) {
      parent = parent || folder == directory || folder.compare(0, prefix.size(), prefix) == 0;
    }
    fuzz::Require(parent, ("the update made a directory that holds none of its files: " + directory).c_str());
  }
}

void CheckNothingBeside(const fs::path& work) {
  fuzz::Require(EntriesOf(g_scratch) == std::set<std::string>{kWorkName},
                "something was written beside the carrier's directory");
  fuzz::Require(EntriesOf(work) == std::set<std::string>{kCarrierName, kInstallName},
                "something was written beside the install directory");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_scratch = MakeScratch();
  std::atexit(RemoveScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path work = g_scratch / kWorkName;
  const fs::path install = work / kInstallName;
  const fs::path carrierPath = work / kCarrierName;
  fs::create_directories(install / "data");
  for (const auto& file : kGameFiles) {
    WriteFile(install / file.path, file.content, std::char_traits<char>::length(file.content));
  }
  WriteFile(carrierPath, data, size);
  g_installDir = ProgramPath(install);

  {
    platform::UniqueFile carrier(platform::OpenFile(ProgramPath(carrierPath), "rb"));
    fuzz::Require(carrier != nullptr, "cannot open the carrier");
    package::PackageBounds bounds;
    if (package::LocatePackage(carrier.get(), bounds) == package::LocateResult::kFound) {
      // The bar's measure, as apply mode takes it: an index, or a work
      // summary read whole before the staging, which finds the stream back
      // on the first record.
      const fuzz::TreeSnapshot untouched = fuzz::SnapshotTree(install);
      package::PackageReader reader;
      const package::OpenResult opened = reader.Open(carrier.get(), bounds);
      if (opened == package::OpenResult::kIndexed) {
        progress::OfUpdate().StartStaging(reader.dataStart(), reader.work());
      } else if (opened == package::OpenResult::kRecords) {
        const std::vector<package::RecordWork> work = package::ReadWorkSummary(carrier.get(), bounds);
        fuzz::Require(std::ftell(carrier.get()) == static_cast<long>(bounds.start),
                      "reading the work summary left the carrier off the first record");
        fuzz::Require(work.empty() || package::WorkSummarySize(work.size()) + package::kTrailerSize <=
                                          bounds.end - bounds.start,
                      "a work summary larger than its package was read");
        progress::OfUpdate().StartStaging(bounds.start, bounds.end, work);
      }
      if (opened == package::OpenResult::kIndexed || opened == package::OpenResult::kRecords) {
        applier::Update update(g_installDir, progress::OfUpdate());
        CheckedStaging staging(data, size, install, update);
        if (opened == package::OpenResult::kIndexed) staging.ReadIndex(bounds.start, bounds.end - package::kTrailerSize);
        const bool completed = applier::WalkRecords(reader, staging) && update.Commit();
        if (!completed) update.Undo();
        const fuzz::TreeSnapshot after = fuzz::SnapshotTree(install);
        if (!completed) {
          CheckUnchanged(staging.before(), after);
        } else {
          CheckCompleted(install, staging, after);
        }
      } else {
        // A damaged index is refused before anything is staged.
        CheckUnchanged(untouched, fuzz::SnapshotTree(install));
      }
    }
    CheckNothingBeside(work);
  }

  g_installDir.clear();
  fs::remove_all(work);
  return 0;
}
