// What the planner and the base searches learn about the two releases'
// files' content: one small interface, so that the plan is decided the same
// way over real folders and over the tests' files in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/record_reader.h"

namespace delta {

enum class Release { kOld, kNew };

class ReleaseContent {
 public:
  virtual ~ReleaseContent() = default;

  // The size of the file at package path `path` of `release`; nothing
  // when it cannot be read.
  virtual std::optional<std::uint64_t> SizeOf(Release release, const std::wstring& path) = 0;

  // Its size and CRC-32; nothing when it cannot be read.
  virtual std::optional<package::FileCheck> CheckOf(Release release, const std::wstring& path) = 0;

  // Whether the old release's file at `oldPath` holds the very bytes of the
  // new release's file at `newPath`; false when either cannot be read.
  virtual bool SameContent(const std::wstring& oldPath, const std::wstring& newPath) = 0;

  // Its samples (BlockSampler); none when it cannot be read.
  virtual std::vector<std::uint64_t> SamplesOf(Release release, const std::wstring& path) = 0;
};

}  // namespace delta
