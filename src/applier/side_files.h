// The names of the files that an update keeps beside a destination: the
// partial file that a record is written into, and the old file's second
// name that an undo moves back. Each is the destination's name, a suffix of
// the program's own (package/side_file_names.h), so that no package can
// name it, and a tag of the run and the step, so that names never run out
// and a run can tell its own side files from every other file, leftovers of
// earlier versions included.
#pragma once

#include <cstdint>
#include <string>

namespace applier {

enum class SideFile { kPartial, kBackup };

// What makes a side name one run's and one step's: the run's token, drawn
// when its journal is begun, and the step's place in the update.
struct SideTag {
  std::uint32_t run = 0;
  std::uint32_t step = 0;
};

// "<destination>.quorvane-partial-<run><step>" or the same with
// ".quorvane-backup", run and step as eight lowercase hexadecimal digits
// each.
std::wstring SideFileName(const std::wstring& destination, SideFile kind, SideTag tag);

// True when the file name `name` (no folder) is a side name of the run
// `run`, of any step: one of the program's suffixes, then the run's tag.
bool IsSideFileOfRun(const std::wstring& name, std::uint32_t run);

// True when every side name of `destination` fits in kMaxPath units, and
// each name on its way, the side file's own among them, in the longest name
// that Windows' file systems hold. (Linux holds 255 bytes, fewer units for
// names beyond ASCII: there the system refuses the partial file, and the
// update fails whole.)
bool SideFileNamesFit(const std::wstring& destination);

}  // namespace applier
