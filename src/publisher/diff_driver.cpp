// The --diff driver: lists both releases, plans the patch, builds each
// step's record on a worker and appends the records in the plan's order,
// then makes them an indexed package.
#include "publisher/diff_driver.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "delta/delta_record.h"
#include "delta/diff_plan.h"
#include "delta/folded_names.h"
#include "delta/release_files.h"
#include "delta/several_plans.h"
#include "package/layout.h"
#include "packer/package_output.h"
#include "packer/record_output.h"
#include "packer/write_file_record.h"
#include "platform/console.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/spill_file.h"
#include "platform/unique_file.h"
#include "publisher/patch_report.h"
#include "publisher/indexed_patch.h"
#include "publisher/path_text.h"
#include "publisher/progress_meter.h"
#include "publisher/publisher_options.h"
#include "workers/ordered_workers.h"

namespace publisher {
namespace {

// The delta engine's plan and encoders, and the workers that run them.
using delta::ChangedFileEncoding;
using delta::CopyEncoding;
using delta::DeltaBase;
using delta::DiffConflict;
using delta::DiffPlan;
using delta::DiffStep;
using delta::EncodeCopyRecord;
using delta::EncodeFileRecord;
using delta::EncodeFolderRecord;
using delta::EncodeRemovalRecord;
using delta::FileEncodingResult;
using delta::FileEncodingSettings;
using delta::FoldCase;
using delta::ListTree;
using delta::MergedStep;
using delta::MergePlans;
using delta::PlanDiff;
using delta::Release;
using delta::ReleaseFiles;
using delta::StepKind;
using delta::TreeListing;
using workers::JobOutput;
using workers::JobResult;
using workers::OrderedWorkers;
using workers::Piece;

// What building one step's record gave: the status a worker hands to the
// delivery.
enum class Built : int {
  kWholeFile,   // a "file" record
  kDelta,       // a "dlta" record
  kBasedDelta,  // a "dltb" record
  kCopy,        // a "copy" record
  kFolder,      // a "fldr" record
  kRemoval,     // a removal record
  kNothing,     // a removed folder: the applier removes it with the last removal in it
  kLeftOut,     // the file could not be read, or is the package; nothing was built
  kFailed,      // the record could not be built whole
};

// The two releases' folders, the package being written and how files'
// records are made.
struct Releases {
  ReleaseFiles& files;
  std::optional<platform::FileIdentity> package;
  FileEncodingSettings encoding;
};

// A record made on a worker, kept by the ordered workers until its turn.
class JobRecordOutput final : public packer::RecordOutput {
 public:
  explicit JobRecordOutput(JobOutput& output) : output_(output) {}
  bool Write(const void* bytes, std::size_t count) override { return output_.Write(bytes, count); }

 private:
  JobOutput& output_;
};

// A "file" record of the new release's file, by pack mode's record writer.
Built WriteWholeFile(const Releases& releases, const std::wstring& packagePath, JobOutput& output) {
  JobRecordOutput records(output);
  const packer::RecordResult result =
      packer::WriteFileRecordTo(records, releases.files.RootOf(Release::kNew),
                                releases.files.PathOf(Release::kNew, packagePath), releases.package)
          .result;
  if (result == packer::RecordResult::kSkipped) return Built::kLeftOut;
  return result == packer::RecordResult::kWritten ? Built::kWholeFile : Built::kFailed;
}

bool IsThePackage(const Releases& releases, const std::wstring& path) {
  const std::optional<platform::FileIdentity> identity = platform::IdentityOf(path);
  return releases.package && identity && *identity == *releases.package;
}

// The bases of a new or changed file that are not the package itself, each
// named in a record by its old path unless that is the file's own path.
std::vector<DeltaBase> DeltaBases(const Releases& releases, const DiffStep& step) {
  std::vector<DeltaBase> bases;
  for (const std::wstring& base : step.bases) {
    const std::wstring file = releases.files.PathOf(Release::kOld, base);
    if (IsThePackage(releases, file)) continue;
    bases.push_back(DeltaBase{file, FoldCase(base) == FoldCase(step.path) ? std::wstring() : base});
  }
  return bases;
}

Built WriteRecord(const std::vector<unsigned char>& record, Built built, JobOutput& output) {
  return output.Write(record.data(), record.size()) ? built : Built::kFailed;
}

// The record of a file of the new release: its smallest encoding among the
// step's bases, or whole as pack mode writes it when it has none or they
// cannot be used.
Built BuildFileRecord(const Releases& releases, const DiffStep& step, JobOutput& output) {
  const std::wstring newPath = releases.files.PathOf(Release::kNew, step.path);
  const std::vector<DeltaBase> bases = DeltaBases(releases, step);
  if (bases.empty() || IsThePackage(releases, newPath)) return WriteWholeFile(releases, step.path, output);
  JobRecordOutput records(output);
  ChangedFileEncoding encoding = ChangedFileEncoding::kWholeFile;
  switch (EncodeFileRecord(newPath, step.path, bases, records, releases.encoding, &encoding)) {
    case FileEncodingResult::kNotEncoded:
      return WriteWholeFile(releases, step.path, output);
    case FileEncodingResult::kBroken:
      return Built::kFailed;
    case FileEncodingResult::kWritten:
      break;
  }
  switch (encoding) {
    case ChangedFileEncoding::kDelta:
      return Built::kDelta;
    case ChangedFileEncoding::kBasedDelta:
      return Built::kBasedDelta;
    case ChangedFileEncoding::kWholeFile:
      break;
  }
  return Built::kWholeFile;
}

Built BuildCopyRecord(const Releases& releases, const DiffStep& step, JobOutput& output) {
  const std::wstring newPath = releases.files.PathOf(Release::kNew, step.path);
  std::vector<unsigned char> record;
  CopyEncoding encoding = CopyEncoding::kCopy;
  if (IsThePackage(releases, newPath) || IsThePackage(releases, releases.files.PathOf(Release::kOld, step.bases[0])) ||
      !EncodeCopyRecord(newPath, step.path, step.bases[0], step.baseCheck, record, encoding)) {
    return WriteWholeFile(releases, step.path, output);
  }
  return WriteRecord(record, encoding == CopyEncoding::kCopy ? Built::kCopy : Built::kWholeFile, output);
}

// Builds the record of one step of the plan into `output`.
Built BuildRecord(const Releases& releases, const DiffStep& step, JobOutput& output) {
  std::vector<unsigned char> record;
  switch (step.kind) {
    case StepKind::kNewFile:
    case StepKind::kChangedFile:
      return BuildFileRecord(releases, step, output);
    case StepKind::kCopiedFile:
      return BuildCopyRecord(releases, step, output);
    case StepKind::kNewFolder:
      return EncodeFolderRecord(step.path, record) ? WriteRecord(record, Built::kFolder, output) : Built::kFailed;
    case StepKind::kRemovedFile: {
      const std::wstring oldPath = releases.files.PathOf(Release::kOld, step.path);
      if (IsThePackage(releases, oldPath) || !EncodeRemovalRecord(oldPath, step.path, record)) {
        return Built::kLeftOut;
      }
      return WriteRecord(record, Built::kRemoval, output);
    }
    case StepKind::kRemovedFolder:
      return Built::kNothing;
  }
  return Built::kFailed;
}

// What the patch holds, for the line of totals: records by kind.
struct Totals {
  std::uint64_t built[static_cast<int>(Built::kFailed)] = {};  // by Built, up to kLeftOut
  RunCounts runs;  // of a patch from several old releases
  std::uint64_t of(Built kind) const { return built[static_cast<int>(kind)]; }
};

std::string ConflictText(const DiffConflict& conflict) {
  if (conflict.kind == DiffConflict::kOneName) {
    return "\"" + PathText(conflict.first) + "\" and \"" + PathText(conflict.second) +
           "\" in NEW are one name to Windows, which would keep only one of them";
  }
  return "\"" + PathText(conflict.first) + "\" in OLD and \"" + PathText(conflict.second) +
         "\" in NEW are a file in one and a folder in the other; one patch cannot turn either into the other";
}

// The size of the new release's file that `step` makes, which is the work
// its record takes when the file travels whole: a copy of a few bytes does
// too (a copy record weighs its own size). 0 for a folder or a removal.
std::uint64_t NewBytesOf(const DiffStep& step, const Releases& releases) {
  if (step.kind != StepKind::kNewFile && step.kind != StepKind::kChangedFile && step.kind != StepKind::kCopiedFile) {
    return 0;
  }
  return releases.files.SizeOf(Release::kNew, step.path).value_or(0);
}

// The new files' bytes in all, read only when the progress line shows them.
std::uint64_t NewBytes(const std::vector<MergedStep>& steps, const std::vector<Releases>& releases) {
  std::uint64_t bytes = 0;
  if (platform::console::StandardErrorIsTerminal()) {
    for (const MergedStep& step : steps) bytes += NewBytesOf(step.step, releases[step.release]);
  }
  return bytes;
}

// Builds the records of `steps` on `workers` workers, each from its old
// release's `releases`, and appends them to `target` at `start` in their
// order, then makes them an indexed package with its trailer, each record
// an alternative of the one before where both are of one run. Names each
// file left out on `err`, in that order. False when any byte could not be
// written or the carrier would grow too large for a reader.
bool AppendPackage(std::FILE* target, std::uint64_t start, const std::vector<MergedStep>& steps,
                   const std::vector<Releases>& allReleases, unsigned workers, const std::wstring& targetPath,
                   Totals& totals, std::ostream& err) {
  ProgressMeter meter(err, platform::console::StandardErrorIsTerminal(), steps.size(), NewBytes(steps, allReleases));
  // The workers spill records that wait for their turn beside the target,
  // on the disk the package goes to anyway.
  OrderedWorkers pool(workers, platform::SpillFolderBeside(target));
  // The run of each record appended, in order.
  std::vector<std::size_t> runs;
  for (const MergedStep& merged : steps) {
    const DiffStep& step = merged.step;
    const Releases& releases = allReleases[merged.release];
    const bool submitted = pool.Submit(
        [&releases, &step](JobOutput& output) { return static_cast<int>(BuildRecord(releases, step, output)); },
        [&, run = merged.run](JobResult& result) {
          for (Piece piece; result.Next(piece);) {
            if (!packer::WriteToPackage(target, piece.bytes, piece.count)) return false;
          }
          const auto built = static_cast<Built>(result.status());
          if (result.outputLost() || built == Built::kFailed) return false;
          if (built == Built::kLeftOut) {
            meter.Clear();
            const Release release = step.kind == StepKind::kRemovedFile ? Release::kOld : Release::kNew;
            err << kProgramName << ": left out, cannot be read: "
                << platform::Utf8Text(platform::DisplayPath(releases.files.PathOf(release, step.path))) << '\n';
          }
          ++totals.built[static_cast<int>(built)];
          if (built != Built::kLeftOut && built != Built::kNothing) runs.push_back(run);
          if (meter.shown()) meter.FileDone(NewBytesOf(step, releases));
          return true;
        });
    if (!submitted) return false;
  }
  return pool.Finish() && IndexPackage(target, targetPath, start, runs, &totals.runs);
}

}  // namespace

int RunDiff(const std::vector<std::wstring>& oldRoots, const std::wstring& newRoot, const std::wstring& target,
            unsigned workers, std::ostream& out, std::ostream& err) {
  std::vector<const std::wstring*> roots;
  roots.reserve(oldRoots.size() + 1);
  for (const std::wstring& root : oldRoots) roots.push_back(&root);
  roots.push_back(&newRoot);
  for (const std::wstring* root : roots) {
    if (!platform::IsDirectory(*root)) {
      ReportFailure(err, *root, "not a folder");
      return kExitFailure;
    }
  }
  const TreeListing newListing = ListTree(newRoot);
  // Each old release against the new one, planned as one pair, then merged.
  std::vector<TreeListing> oldListings;
  std::vector<ReleaseFiles> files;
  std::vector<DiffPlan> plans;
  oldListings.reserve(oldRoots.size());
  files.reserve(oldRoots.size());
  for (const std::wstring& oldRoot : oldRoots) {
    oldListings.push_back(ListTree(oldRoot));
    files.emplace_back(oldRoot, newRoot);
    plans.push_back(PlanDiff(oldListings.back().entries, newListing.entries, files.back()));
    if (plans.back().conflict.kind != DiffConflict::kNone) {
      ReportFailure(err, newRoot, ConflictText(plans.back().conflict));
      return kExitFailure;
    }
  }
  std::vector<delta::ReleaseContent*> contents;
  contents.reserve(files.size());
  for (ReleaseFiles& release : files) contents.push_back(&release);
  const std::vector<MergedStep> steps = MergePlans(plans, contents);
  std::uint64_t listedOut = newListing.leftOut.size();
  for (const TreeListing& listing : oldListings) listedOut += listing.leftOut.size();
  for (const TreeListing& listing : oldListings) {
    for (const std::wstring& entry : listing.leftOut) {
      err << kProgramName << ": left out, " << platform::Utf8Text(entry) << '\n';
    }
  }
  for (const std::wstring& entry : newListing.leftOut) {
    err << kProgramName << ": left out, " << platform::Utf8Text(entry) << '\n';
  }

  platform::UniqueFile stream(platform::OpenFile(target, "ab"));
  if (!stream) {
    ReportFailure(err, target, "cannot be opened for appending");
    return kExitFailure;
  }
  const std::optional<std::uint64_t> start =
      platform::SeekToEnd(stream.get()) ? platform::PositionOf(stream.get()) : std::nullopt;
  if (!start || *start >= package::kMaxCarrierSize) {
    ReportFailure(err, target, "too large to carry a package: a patch stays below 4 GiB");
    return kExitFailure;
  }
  FileEncodingSettings encoding;
  encoding.large.spool.folder = platform::SpillFolderBeside(stream.get());
  std::vector<Releases> releases;
  releases.reserve(files.size());
  for (ReleaseFiles& release : files) releases.push_back(Releases{release, platform::IdentityOfStream(stream.get()), encoding});
  Totals totals;
  if (!AppendPackage(stream.get(), *start, steps, releases, workers, target, totals, err)) {
    // Leave nothing half-written: the target goes back to what it was.
    platform::TruncateFile(stream.get(), *start);
    ReportFailure(err, target, "the package could not be written whole; the file is as it was");
    return kExitFailure;
  }
  const std::uint64_t leftOut = totals.of(Built::kLeftOut) + listedOut;
  out << platform::Utf8Text(target) << ": " << totals.of(Built::kWholeFile) - totals.runs.repeatedWholes << " whole, "
      << totals.of(Built::kDelta) << " deltas, " << totals.of(Built::kBasedDelta) << " deltas from another path, "
      << totals.of(Built::kCopy) << " copies from another path, " << totals.of(Built::kFolder) << " empty folders, "
      << totals.of(Built::kRemoval) << " removed, " << totals.of(Built::kNothing) << " folders removed with them; "
      << leftOut << " left out";
  // Of several old releases: how many of the records are other ways to a file or other contents to remove.
  if (oldRoots.size() > 1) out << "; " << totals.runs.alternatives << " of them alternatives";
  out << '\n';
  return leftOut == 0 ? kExitSuccess : kExitPatchLacksFiles;
}

}  // namespace publisher
