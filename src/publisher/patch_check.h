// --check PATCH GAME: whether a patch would apply to one game folder, found
// by the checks the update itself makes, with nothing in the folder changed.
#pragma once

#include <ostream>
#include <string>

namespace publisher {

// Reads every record of the patch's package with apply mode's reader and
// checks it against the folder `gamePath` as the update would before it
// stages anything: the path, the destination, and for a delta, a copy or a
// removal the old file's size and CRC-32, at the record's own path or at
// the base's path it names (every base as the folder holds it now, before
// any record is applied); a delta is also rebuilt, to nowhere, and its
// result's CRC-32 compared; a folder record's path must stay inside and
// meet no file of its name. Of a run of an entry and its alternatives (a
// patch made from several old releases), the way the update would choose
// (applier::ChooseAlternative) is checked, a file that fits none named; the
// line then tells how many such files were found as the earliest release's
// content, as a later one's, or made whole. A fault of a base elsewhere is named with the
// base's path, after the record's. Writes one line to `out` and returns true
// when the patch would apply; otherwise names the first record that would
// fail and why on `err` and returns false. A journal of an update cut off
// in the folder is read as the next run's recovery reads it: one that
// recovery cannot set right fails the check with its words (the file to
// look at); otherwise the line says that the next run finishes or undoes
// that update first, the files judged as they stand. Writes nothing in the
// folder.
bool CheckPatch(const std::wstring& patchPath, const std::wstring& gamePath, std::ostream& out, std::ostream& err);

}  // namespace publisher
