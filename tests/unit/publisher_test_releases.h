// Two releases held in memory for the planner's and the base searches'
// tests: listings in walk order, and the content the planner asks about.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "delta/release_content.h"
#include "delta/tree_listing.h"

namespace publisher_test {

// A release: package paths in walk order, each with its content, or
// kFolder for a folder.
inline constexpr std::nullopt_t kFolder = std::nullopt;
using Release = std::vector<std::pair<std::wstring, std::optional<std::string>>>;

std::vector<delta::TreeEntry> Listing(const Release& release);

// Answers from the contents of two releases, and fails the test when it is
// asked about a path that is no file of the release asked about.
class MemoryReleases final : public delta::ReleaseContent {
 public:
  MemoryReleases(const Release& oldRelease, const Release& newRelease);

  std::optional<std::uint64_t> SizeOf(delta::Release release, const std::wstring& path) override;
  std::optional<package::FileCheck> CheckOf(delta::Release release, const std::wstring& path) override;
  bool SameContent(const std::wstring& oldPath, const std::wstring& newPath) override;
  std::vector<std::uint64_t> SamplesOf(delta::Release release, const std::wstring& path) override;

 private:
  const std::string* Find(delta::Release release, const std::wstring& path) const;

  Release old_;
  Release new_;
};

// `content` with 5 bytes changed from `at` on, as a release edits a file.
std::string Edited(std::string content, std::size_t at);

// `size` bytes that do not repeat, from `seed`.
std::string Noise(std::size_t size, unsigned seed);

std::string Narrow(const std::wstring& text);

}  // namespace publisher_test
