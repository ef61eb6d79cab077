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
// package paths are the same but for letter case (ASCII; a name that
// differs beyond ASCII is taken for another, and its base is copied, which
// is safe) and the file at each is the same (platform::FileIdentity): so
// neither two names that one folder takes for one nor a hard link to the
// base under another name is mistaken. A hard link under the same name in
// another case (Linux) may still be moved: the step that replaces or
// removes that other name then finds it there, and acts on it as staged.
#pragma once

#include <cstdint>
#include <vector>

#include "applier/step_list.h"
#include "package/record_reader.h"
#include "platform/platform.h"

namespace applier {

// A file checked for its size and identity while staging, whose content is
// read once at the end of staging: a copy's base, or a removal's file.
struct UnreadFile {
  std::uint32_t step = 0;  // the copy's or the removal's step
  platform::FileIdentity identity;
  package::FileCheck check;  // its size and CRC-32
};

// For each of `copies` (copy steps of `steps`, in record order), whether
// it moves its base, as above. Looks at the destinations of the steps that
// share a base's path, through the held folders, and reads nothing.
std::vector<bool> ChooseMoves(StepList& steps, const std::vector<UnreadFile>& copies);

}  // namespace applier
