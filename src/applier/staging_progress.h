// What the staging loops tell the progress between chunks: how far into
// the package they have read, and whether the player cancelled.
#pragma once

#include <cstdio>

namespace applier {

// One loop's reporter. A cancel ends the loop as a failure, which undoes
// the update; the driver tells the player it was a cancel.
class StagingProgress {
 public:
  explicit StagingProgress(std::FILE* package) : package_(package) {}
  // Called before each chunk: false once the player cancelled. Every 64th
  // call reports the package position (a position call, not free).
  bool Continue();

 private:
  std::FILE* package_;
  unsigned chunks_ = 0;
};

// False once the player cancelled: for loops that read no package.
bool StagingGoesOn();

}  // namespace applier
