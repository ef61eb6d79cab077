// Whether a copy record's base is moved or copied. A copy record says what
// the new file is, not how the update gets it: that follows from the whole
// package, which the update reads record by record. So each copy whose
// base checks out (its size and no link) waits, listed as a copy, until
// every record is staged; then a base that another step of the update
// also replaces or removes (a swap, a chain, its removal, its own new
// version) is not kept at its own path, and the first copy that names it
// moves it: a rename instead of a write of every byte. Any other copy of
// that base, and every copy of a base that stays, copies it, before any
// base is moved.
//
// A base and another step's destination are the same file when their
// package paths are the same. A removal's path that differs from the base's
// in letter case alone (ASCII) is the base's too when the file it removes is
// the base (platform::FileIdentity), as where one folder takes both names
// for one; any other name, a hard link to the base among them, is another
// file, and the base is copied, which is safe.
#pragma once

#include <string>

#include "applier/step_list.h"
#include "package/record_reader.h"

namespace applier {

// True for a copy step that waits for the end of staging: its base is
// checked for its size and identity (`old`), not yet read.
bool IsWaitingCopy(const Step& step);

// Makes kMove each copy step of `steps` still waiting for the end of
// staging (kCopy, kStaging) that moves its base, as above, in record order.
// Reads and looks at nothing: it names the move in no journal, and renames
// nothing.
void ChooseMoves(StepList& steps);

// What names the content of the file at `path` as `check`, its size and
// CRC-32, among the files the end of staging has read.
std::wstring ContentKey(const std::wstring& path, const package::FileCheck& check);

}  // namespace applier
