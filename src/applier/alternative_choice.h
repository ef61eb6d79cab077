// Which of the ways a patch made from several old releases offers to build
// one file the player's folder can take: the way whose base (its size and
// CRC-32, at the file's own path or the base path it names) the folder
// holds. The update and --check choose alike, before either stages or
// judges anything of the file.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "package/record_reader.h"
#include "platform/held_tree.h"

namespace applier {

// One entry of a run of alternatives, as the reader gives it.
struct Alternative {
  package::RecordKind kind;
  package::RecordHead head;
};

// The index in `ways` (a run of an entry and its alternatives, all of one
// path) of the way to take in the folder `tree`: the first whose base the
// folder holds; the first delta or copy where the file is its result
// already (its step then sets its times alone); otherwise a whole file of
// the run. A removal's run takes the first whose file is there, or the
// first (which finds the file gone or names how it differs). Each
// candidate is looked at once, and read once, only where its size does not
// settle the choice: a base chosen by its size alone is checked as its
// step reads it. Nothing when no way fits a file of the folder: it is the
// file of none of the releases the patch was made from.
std::optional<std::size_t> ChooseAlternative(platform::HeldTree& tree, const std::vector<Alternative>& ways);

}  // namespace applier
