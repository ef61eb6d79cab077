// The checks of one record against the game folder.
#include "applier/record_checks.h"

#include "applier/base_file.h"
#include "applier/contained_path.h"
#include "applier/side_files.h"
#include "applier/step.h"
#include "platform/platform.h"

namespace applier {
namespace {

DestinationCheck Failed(DestinationCheck& check, UpdateFault& fault, FaultKind kind) {
  if (kind != FaultKind::kNone) fault.kind = kind;
  check.ok = false;
  check.base.reset();
  return std::move(check);
}

// The check of a record whose old file is missing: a delta fails, a
// removal has nothing to do.
DestinationCheck Missing(DestinationCheck& check, UpdateFault& fault, package::RecordKind kind) {
  if (kind == package::RecordKind::kDelta) return Failed(check, fault, FaultKind::kBaseMissing);
  check.baseMissing = true;
  check.ok = true;
  return std::move(check);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring FolderOf(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring(L".") : path.substr(0, separator);
}

// True when the file at the checked destination, found not to be the old file (the
// fault `baseFault`), is the new file `newFile` names. Only a file of
// another size or content is measured again, so a failure of the normal
// path costs no second read of anything else.
bool IsNewFile(const DestinationCheck& check, const package::FileCheck& newFile, FaultKind baseFault) {
  if (baseFault != FaultKind::kBaseSizeDiffers && baseFault != FaultKind::kBaseContentDiffers) return false;
  UpdateFault ignored;
  return CheckBaseFile(*check.folder, check.name, newFile, ignored) == BaseState::kMatches;
}

// Judges `path` and reaches its folder for `check` (its destination, held
// folder and name); false, with `fault` (whose path is `path`) telling why,
// when the path leaves the install directory, its side names do not fit or
// a folder on its way is a link.
bool Reach(platform::HeldTree& tree, const std::wstring& installDir, const std::wstring& path, LinkProbe& links,
           DestinationCheck& check, UpdateFault& fault) {
  fault = UpdateFault{};
  fault.path = path;
  // A path is judged before anything is looked at for it.
  check.destination = installDir;
  if (!IsContainedPackagePath(path) || !platform::JoinPath(check.destination, path) ||
      !SideFileNamesFit(check.destination)) {
    fault.kind = FaultKind::kBadRecord;
    return false;
  }
  if (links.ReachesThroughLink(installDir, check.destination)) {
    fault.kind = FaultKind::kThroughLink;
    return false;
  }
  // The path's look tells why a folder cannot be reached; the held folder
  // is what every look below and every call of the update go through. A
  // folder still missing holds nothing yet.
  check.folder = tree.FolderOf(path, check.name, nullptr);
  if (check.folder == nullptr) check.folder = &NoFolder();
  return true;
}

}  // namespace

bool LinkProbe::ReachesThroughLink(const std::wstring& installDir, const std::wstring& destination) {
  std::wstring folder = FolderOf(destination);
  if (linkFreeFolders_.count(folder) != 0) return false;
  // Every folder below the install directory, shortest first; the folders
  // that the update creates later are new, and no link. The destination
  // was joined in canonical form, so the install directory's length is
  // taken in that form too.
  std::wstring root = installDir;
  platform::JoinPath(root, std::wstring());
  for (std::size_t end = root.size() + 1; end < destination.size(); ++end) {
    if (IsSeparator(destination[end]) && platform::IsLink(destination.substr(0, end))) return true;
  }
  linkFreeFolders_.insert(std::move(folder));
  return false;
}

DestinationCheck CheckDestination(platform::HeldTree& tree, const std::wstring& installDir, const package::RecordHead& head,
                                  package::RecordKind kind, LinkProbe& links, UpdateFault& fault,
                                  BaseReading reading) {
  DestinationCheck check;
  if (!Reach(tree, installDir, head.path, links, check, fault)) return Failed(check, fault, FaultKind::kNone);
  const bool hasBase = kind != package::RecordKind::kFile;
  const bool read = reading == BaseReading::kNow;
  // On the way, the open below tells a missing file too, a call fewer.
  const BaseState look = hasBase && read ? LookAtBaseFile(*check.folder, check.name, fault) : BaseState::kMatches;
  if (look == BaseState::kDiffers) return Failed(check, fault, FaultKind::kNone);
  if (look == BaseState::kMissing) return Missing(check, fault, kind);
  // Found now, before anything is replaced: a directory in the way, a
  // read-only file or a game that is still running. Asked before the old
  // file is opened, since Windows finds a file in use while this program
  // holds it open too.
  check.occupant = check.folder->Held() ? check.folder->OccupantOf(check.name) : platform::Occupant::kNothing;
  if (check.occupant == platform::Occupant::kInTheWay) return Failed(check, fault, FaultKind::kCannotStage);
  const BaseState state = !hasBase ? BaseState::kMatches
                          : read   ? CheckBaseFile(*check.folder, check.name, head.oldFile, fault,
                                                   kind == package::RecordKind::kDelta ? &check.base : nullptr)
                                   : OpenBaseFile(*check.folder, check.name, head.oldFile.size, fault, check.base);
  if (state == BaseState::kMissing && !read) return Missing(check, fault, kind);
  if (state != BaseState::kMatches) {
    if (kind == package::RecordKind::kDelta && reading == BaseReading::kOnTheWayOrResult &&
        IsNewFile(check, head.newFile, fault.kind)) {
      check.alreadyResult = true;
      check.ok = true;
      fault.kind = FaultKind::kNone;
      return check;
    }
    // Gone between the look and the check: another program is at work in the folder.
    if (fault.kind == FaultKind::kNone) fault.kind = FaultKind::kBaseMissing;
    return Failed(check, fault, FaultKind::kNone);
  }
  check.ok = true;
  return check;
}

DestinationCheck CheckBaseElsewhere(platform::HeldTree& tree, const std::wstring& installDir,
                                    const package::RecordHead& head, LinkProbe& links, UpdateFault& fault,
                                    BaseReading reading) {
  package::RecordHead base;
  base.path = head.basePath;
  base.oldFile = head.oldFile;
  if (reading == BaseReading::kNow) {
    return CheckDestination(tree, installDir, base, package::RecordKind::kDelta, links, fault, reading);
  }
  // Only opened: a base that this record does not replace is asked nothing
  // of what stands in the way of a replacement.
  DestinationCheck check;
  if (!Reach(tree, installDir, base.path, links, check, fault)) return Failed(check, fault, FaultKind::kNone);
  switch (OpenBaseFile(*check.folder, check.name, base.oldFile.size, fault, check.base)) {
    case BaseState::kMatches:
      check.ok = true;
      return check;
    case BaseState::kMissing:
      return Failed(check, fault, FaultKind::kBaseMissing);
    case BaseState::kDiffers:
      break;
  }
  return Failed(check, fault, FaultKind::kNone);
}

}  // namespace applier
