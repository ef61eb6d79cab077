// Checking a patch against a game folder with the update's own checks.
#include "publisher/patch_check.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "applier/alternative_choice.h"
#include "applier/contained_path.h"
#include "applier/rebuild_from_delta.h"
#include "applier/record_checks.h"
#include "applier/recovery.h"
#include "package/layout.h"
#include "platform/file_position.h"
#include "platform/platform.h"
#include "platform/unique_file.h"
#include "publisher/package_walk.h"
#include "publisher/patch_report.h"
#include "publisher/path_text.h"

namespace publisher {
namespace {

// Rebuilds the delta record whose instructions are at `record.dataOffset` from `base` into nothing and
// compares the result with what the record names, then puts the patch back
// where the walk left it. Sets `fault` and returns false when it differs.
bool RebuildMatches(std::FILE* patch, const WalkedRecord& record, std::FILE* base, applier::UpdateFault& fault) {
  const std::optional<std::uint64_t> resume = platform::PositionOf(patch);
  const package::RecordHead& head = record.head;
  bool matches = resume && platform::SeekTo(patch, record.dataOffset);
  if (matches) {
    const platform::UniqueFile nowhere(platform::OpenFile(L"/dev/null", "wb"));
    std::uint32_t built = 0;
    const applier::RebuildResult result = applier::RebuildFromDelta(patch, head, base, nowhere.get(), &built);
    if (result == applier::RebuildResult::kResultDiffers) {
      fault.kind = applier::FaultKind::kResultDiffers;
      fault.expected = head.newFile.crc;
      fault.found = built;
    } else if (result != applier::RebuildResult::kRebuilt) {
      fault.kind = result == applier::RebuildResult::kReadFailed ? applier::FaultKind::kBaseUnreadable
                                                                  : applier::FaultKind::kBadDelta;
    }
    matches = result == applier::RebuildResult::kRebuilt;
  }
  if (!resume || !platform::SeekTo(patch, *resume)) return false;
  return matches;
}

// Checks the base that a copy or a based delta names at another path as
// the update does. On a fault `baseFault` says why, with the base's path;
// `base` receives the file, open, for a delta.
bool CheckBaseElsewhere(platform::HeldTree& tree, const std::wstring& gamePath, const WalkedRecord& record,
                        applier::LinkProbe& links, applier::UpdateFault& baseFault, platform::UniqueFile& base) {
  package::RecordHead head;
  head.basePath = record.basePath;
  head.oldFile = record.oldFile;
  applier::DestinationCheck check = applier::CheckBaseElsewhere(tree, gamePath, head, links, baseFault);
  base = std::move(check.base);
  return check.ok;
}

// Checks a folder record: a path that stays inside, and no file of its
// name in the way.
bool CheckFolder(const std::wstring& gamePath, const WalkedRecord& record, applier::UpdateFault& fault) {
  fault = applier::UpdateFault{};
  fault.path = record.path;
  std::wstring folder = gamePath;
  if (!applier::IsContainedPackagePath(record.path) || !platform::JoinPath(folder, record.path)) {
    fault.kind = applier::FaultKind::kBadRecord;
  } else if (platform::IdentityOfName(folder) && !platform::IsDirectory(folder)) {
    fault.kind = applier::FaultKind::kCannotStage;
  }
  return fault.kind == applier::FaultKind::kNone;
}

}  // namespace

bool CheckPatch(const std::wstring& patchPath, const std::wstring& gamePath, std::ostream& out, std::ostream& err) {
  const platform::UniqueFile patch = OpenPatch(patchPath, err);
  if (!patch) return false;
  // Held as the update holds it, so that the check looks where the update would act.
  platform::HeldTree tree;
  if (!platform::IsDirectory(gamePath) || !tree.Open(gamePath)) {
    ReportFailure(err, gamePath, "not a folder");
    return false;
  }
  // The next run sets right an update that was cut off there first: a
  // recovery that would fail fails the check with the same words.
  applier::UpdateFault recoveryFault;
  const applier::CutOffPlan plan = applier::PlanRecovery(tree, gamePath, recoveryFault);
  const std::string game = platform::Utf8Text(gamePath);
  if (plan == applier::CutOffPlan::kFails) {
    const std::string reason = platform::Utf8Text(applier::DescribeUpdateFault(recoveryFault));
    ReportFailure(err, patchPath, "would not apply to " + game + ": " + reason);
    return false;
  }
  const std::string cutOff = plan == applier::CutOffPlan::kNone ? std::string()
                             : std::string("; an earlier update that was cut off is there, which the next run ") +
                                   (plan == applier::CutOffPlan::kFinish ? "finishes" : "undoes") +
                                   " first: the files were judged as they stand";
  std::uint64_t files = 0;
  std::uint64_t deltas = 0;
  std::uint64_t copies = 0;
  std::uint64_t folders = 0;
  std::uint64_t removals = 0;
  std::uint64_t gone = 0;
  std::uint64_t runs = 0;        // files, or removals, with several old contents
  std::uint64_t laterWays = 0;   // of those, found as another than the first
  std::uint64_t wholeWays = 0;   // of those, found as none: made whole
  applier::UpdateFault fault;
  std::wstring faultOfBase;  // the record whose base `fault` is about
  applier::LinkProbe links;

  // Checks one record as the update would stage it.
  const auto checkRecord = [&](const WalkedRecord& record) {
    if (record.kind == package::RecordKind::kFolder) {
      ++folders;
      return CheckFolder(gamePath, record, fault);
    }
    package::RecordHead head;
    head.path = record.path;
    head.oldFile = record.oldFile;
    // A record whose base is elsewhere replaces its destination as a whole
    // file does; its base is checked on its own.
    const bool baseElsewhere = !record.basePath.empty();
    applier::DestinationCheck check = applier::CheckDestination(
        tree, gamePath, head, baseElsewhere ? package::RecordKind::kFile : record.kind, links, fault);
    if (!check.ok) return false;
    if (baseElsewhere && !CheckBaseElsewhere(tree, gamePath, record, links, fault, check.base)) {
      faultOfBase = record.path;
      return false;
    }
    switch (record.kind) {
      case package::RecordKind::kDelta:
      case package::RecordKind::kBasedDelta:
        ++deltas;
        return RebuildMatches(patch.get(), record, check.base.get(), fault);
      case package::RecordKind::kCopy:
        ++copies;
        return true;
      case package::RecordKind::kRemoval:
        ++removals;
        if (check.baseMissing) ++gone;
        return true;
      default:
        ++files;
        return true;
    }
  };
  // A record and its alternatives, gathered until the run ends: the one
  // the update would take is checked, as the update chooses it.
  std::vector<WalkedRecord> run;
  const auto checkRun = [&]() {
    if (run.size() < 2) return run.empty() || checkRecord(run.front());
    std::vector<applier::Alternative> ways;
    ways.reserve(run.size());
    for (const WalkedRecord& way : run) ways.push_back(applier::Alternative{way.kind, way.head});
    const std::optional<std::size_t> chosen = applier::ChooseAlternative(tree, ways);
    if (!chosen) {
      fault = applier::UpdateFault{applier::FaultKind::kMatchesNoRelease, run.front().path, 0, 0};
      return false;
    }
    ++runs;
    if (run[*chosen].kind == package::RecordKind::kFile) {
      ++wholeWays;
    } else if (*chosen != 0) {
      ++laterWays;
    }
    return checkRecord(run[*chosen]);
  };
  WalkEnd end = WalkPackage(patch.get(), [&](const WalkedRecord& record) {
    if (!record.head.alternative && !checkRun()) return false;
    if (!record.head.alternative) run.clear();
    // A solid record is never one of several ways, and its run's streams go
    // on with the next record: it is checked now, while they can still be
    // read again from where it began.
    if (record.head.solid) return checkRecord(record);
    run.push_back(record);
    return true;
  });
  if (end.fault == WalkFault::kNone && !checkRun()) end.fault = WalkFault::kStopped;
  if (end.fault == WalkFault::kStopped) {
    const std::string base = faultOfBase.empty() ? std::string() : PathText(faultOfBase) + ": its base ";
    ReportFailure(err, patchPath,
                  "would not apply to " + game + ": " + base +
                      platform::Utf8Text(applier::DescribeUpdateFault(fault)) + cutOff);
    return false;
  }
  if (end.fault != WalkFault::kNone) {
    ReportFailure(err, patchPath, DescribeFault(end));
    return false;
  }
  out << platform::Utf8Text(patchPath) << ": would apply to " << platform::Utf8Text(gamePath) << ": "
      << files << (files == 1 ? " whole file, " : " whole files, ") << deltas << (deltas == 1 ? " delta, " : " deltas, ")
      << copies << (copies == 1 ? " copy, " : " copies, ") << folders << (folders == 1 ? " folder, " : " folders, ")
      << removals << (removals == 1 ? " removal" : " removals");
  if (gone != 0) out << " (" << gone << " already gone)";
  // Which of the old releases the folder holds, as far as the patch tells
  // them apart: the first old content of a file is the earliest OLD's that
  // differs from the new file.
  if (runs != 0) {
    out << "; " << runs << (runs == 1 ? " file" : " files") << " with several old contents: "
        << runs - laterWays - wholeWays << " as the earliest release's, " << laterWays << " as a later one's, "
        << wholeWays << " made whole";
  }
  out << cutOff << '\n';
  return true;
}

}  // namespace publisher
