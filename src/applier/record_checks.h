// What a record must meet in the game folder before anything is staged for
// it: a path that stays inside, a destination that can be replaced, and for
// a delta or a removal the very file that the patch was made from. The
// update and the publisher's --check ask the same questions here, so that
// --check answers as the update would.
#pragma once

#include <set>
#include <string>

#include "applier/update_fault.h"
#include "package/record_reader.h"
#include "platform/held_tree.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace applier {

struct DestinationCheck {
  bool ok = false;
  std::wstring destination;  // the install directory joined with the path, once that fits
  // The destination's folder, held, and its name there: every look below
  // goes through it. NoFolder() (step.h) while the folder is missing.
  const platform::HeldFolder* folder = nullptr;
  std::wstring name;
  platform::Occupant occupant = platform::Occupant::kNothing;  // what stands at the destination
  bool baseMissing = false;  // a removal whose file is already gone: nothing to do
  bool alreadyResult = false;  // a delta whose destination is its new file already: only its times
  // A delta's old file, open and checked, when `ok`; read as kOnTheWay, a
  // removal's file too.
  platform::UniqueFile base;
};

// Finds links on the way from the install directory to a destination. It
// remembers the folders found free of links, so that each folder is looked
// at once: records of one folder mostly come together, but a copy's base
// and its destination alternate between two. A link put on the way since is
// met by the held folders every call goes through.
class LinkProbe {
 public:
  // True when a folder between `installDir` and `destination` (which was
  // joined to it) is a link, which would lead out of the install
  // directory. The install directory itself may be reached through one.
  bool ReachesThroughLink(const std::wstring& installDir, const std::wstring& destination);

 private:
  std::set<std::wstring> linkFreeFolders_;
};

// How much of an old file a check reads.
enum class BaseReading {
  kNow,  // its size and CRC-32 are read now (--check)
  // The update's: only what costs no read is checked now (OpenBaseFile),
  // and the content as the update reads it anyway, so that each old file
  // is read once.
  kOnTheWay,
  // kOnTheWay, and a delta's destination of another size than its old file
  // that is the new file already will do (a rerun: `check.alreadyResult`).
  kOnTheWayOrResult,
};

// Checks the record whose head was read as `kind` (kFile, kDelta or
// kRemoval) against `installDir`, held as `tree`, in the order the update needs them: the
// path, the folders on the way (`links`), the old file a delta or a removal
// names, read as `reading` says, and whether the destination can be
// replaced. On failure `fault` receives why, with the record's path. The
// game folder is only read.
DestinationCheck CheckDestination(platform::HeldTree& tree, const std::wstring& installDir, const package::RecordHead& head,
                                  package::RecordKind kind, LinkProbe& links, UpdateFault& fault,
                                  BaseReading reading = BaseReading::kNow);

// Checks the base that a copy or a based delta (`head`) names at another
// path with the questions a delta's old file is asked (read as `reading` says), through the held
// folder of its own path (`tree`): its path, the folders on its way, and its size and CRC-32, which must be the old
// release's: a file already moved there, or away, is no base. On success
// `check.base` holds the file, open for reading. On failure `fault`
// receives why, with the base's path.
DestinationCheck CheckBaseElsewhere(platform::HeldTree& tree, const std::wstring& installDir,
                                    const package::RecordHead& head, LinkProbe& links, UpdateFault& fault,
                                    BaseReading reading = BaseReading::kNow);

}  // namespace applier
