// The work summary that --diff writes after a patch's records: each
// record's work read back from its head, with the one reader apply mode
// uses, as the record goes into the patch.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "package/work_summary.h"
#include "platform/unique_file.h"

namespace publisher {

class PatchWork {
 public:
  // For the package appended to `target` (open for appending, at
  // `targetPath`) from the offset `start`.
  PatchWork(std::FILE* target, std::wstring targetPath, std::uint64_t start);

  // Takes note of the record that a step has just appended, if it appended
  // one; `newBytes` is the size of the file a whole file's record makes
  // (its head does not name it). False when the patch cannot be read back.
  bool StepDelivered(std::uint64_t newBytes);
  // Writes the summary after the last record, within the carrier's size
  // limit. False when it could not be written whole.
  bool Write();

 private:
  std::FILE* target_;
  std::wstring targetPath_;
  std::uint64_t recordStart_;
  platform::UniqueFile reader_;  // the patch opened for reading, once a record is there
  std::vector<package::RecordWork> records_;
};

}  // namespace publisher
