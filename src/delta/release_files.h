// The two releases' folders as the planner sees them: their files' sizes,
// CRC-32s, samples and contents, each file read at most once for its CRC-32
// and samples together.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "delta/release_content.h"

namespace delta {

class ReleaseFiles final : public ReleaseContent {
 public:
  ReleaseFiles(std::wstring oldRoot, std::wstring newRoot);

  std::optional<std::uint64_t> SizeOf(Release release, const std::wstring& path) override;
  std::optional<package::FileCheck> CheckOf(Release release, const std::wstring& path) override;
  bool SameContent(const std::wstring& oldPath, const std::wstring& newPath) override;
  std::vector<std::uint64_t> SamplesOf(Release release, const std::wstring& path) override;

  // Where the file at package path `path` of `release` is read. This and
  // RootOf only read what the constructor set, so the workers that build
  // the records may call them at once; the other calls cache what they read.
  std::wstring PathOf(Release release, const std::wstring& path) const;
  const std::wstring& RootOf(Release release) const { return release == Release::kOld ? oldRoot_ : newRoot_; }

 private:
  struct Facts {
    bool readable = false;
    package::FileCheck check;
    std::vector<std::uint64_t> samples;
  };
  const Facts& FactsOf(Release release, const std::wstring& path);

  std::wstring oldRoot_;
  std::wstring newRoot_;
  std::map<std::pair<Release, std::wstring>, Facts> facts_;
};

}  // namespace delta
