// The names that apply mode gives the files it keeps while it updates a game
// folder: beside a destination, the partial file that a record is written
// into and the second name that keeps the old file for an undo; in the
// folder itself, the lock file that keeps two updates of it apart and the
// journal that lets the next run finish or undo an update that was cut
// off. No package may name such a file, or one record could overwrite what
// another's undo needs, or an update could replace its own lock or journal.
#pragma once

#include <string>

namespace package {

constexpr wchar_t kPartialSuffix[] = L".quorvane-partial";
constexpr wchar_t kBackupSuffix[] = L".quorvane-backup";
// The lock file's and the journal's whole names; each is also refused as
// a suffix, like the other two.
constexpr wchar_t kLockFileName[] = L".quorvane-lock";
constexpr wchar_t kJournalFileName[] = L".quorvane-journal";

// True when `name` ends in one of the four suffixes, in any letter case (as
// Windows compares names), alone or followed by "-" and hexadecimal digits
// and dashes: the run and step tag of today's side names, and the "-1" to
// "-99" of earlier versions' leftovers.
bool IsSideFileName(const std::wstring& name);

}  // namespace package
