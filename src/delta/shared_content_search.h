// The search that offers the few old files sharing the most content with a
// new file, by their sampled block hashes (block_samples.h): what finds the
// base of a file that was moved, renamed and changed at once.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "delta/base_search.h"
#include "delta/old_release.h"
#include "delta/release_content.h"

namespace delta {

class SharedContentSearch final : public BaseSearch {
 public:
  SharedContentSearch(const OldRelease& old, ReleaseContent& content) : old_(old), content_(content) {}

  // Up to kMostBasesTried old files that share samples with the new file,
  // most shared first (walk order between equals), each sharing at least
  // two samples and a sixteenth of the new file's. The old files' samples
  // are taken on the first call, which reads every old file once.
  std::vector<std::size_t> Find(const std::wstring& newPath) override;

 private:
  void IndexOldFiles();

  const OldRelease& old_;
  ReleaseContent& content_;
  bool indexed_ = false;
  // Each sample, with the old files that hold it; a sample that too many
  // files hold (a block of zeros, a common header) tells nothing.
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> holders_;
};

}  // namespace delta
