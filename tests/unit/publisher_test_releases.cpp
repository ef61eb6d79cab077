// Releases in memory for the planner's tests.
#include "publisher_test_releases.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "delta/block_samples.h"

namespace publisher_test {

// Entries keep the release's order; an entry with no content is marked as a folder.
std::vector<delta::TreeEntry> Listing(const Release& release) {
  std::vector<delta::TreeEntry> entries;
  for (const auto& [path, content] : release) entries.push_back(delta::TreeEntry{path, !content.has_value()});
  return entries;
}

MemoryReleases::MemoryReleases(const Release& oldRelease, const Release& newRelease)
    : old_(oldRelease), new_(newRelease) {}

// A linear scan in release order: the first entry with the path and some content wins, so a folder
// is never found. A miss records a test failure but still returns null, which each caller turns
// into its empty answer.
const std::string* MemoryReleases::Find(delta::Release release, const std::wstring& path) const {
  for (const auto& [entryPath, content] : release == delta::Release::kOld ? old_ : new_) {
    if (entryPath == path && content) return &*content;
  }
  ADD_FAILURE() << "asked about " << Narrow(path) << ", no file of the "
                << (release == delta::Release::kOld ? "old" : "new") << " release";
  return nullptr;
}

std::optional<std::uint64_t> MemoryReleases::SizeOf(delta::Release release, const std::wstring& path) {
  const std::string* content = Find(release, path);
  if (content == nullptr) return std::nullopt;
  return content->size();
}

std::optional<package::FileCheck> MemoryReleases::CheckOf(delta::Release release, const std::wstring& path) {
  const std::string* content = Find(release, path);
  if (content == nullptr) return std::nullopt;
  // zlib's CRC-32 of the whole content, started from crc32(0, Z_NULL, 0), paired with its size.
  const auto crc = crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(content->data()),
                         static_cast<uInt>(content->size()));
  return package::FileCheck{content->size(), static_cast<std::uint32_t>(crc)};
}

bool MemoryReleases::SameContent(const std::wstring& oldPath, const std::wstring& newPath) {
  // Both lookups always run, so a path missing on either side fails the test before the result is
  // formed.
  const std::string* oldContent = Find(delta::Release::kOld, oldPath);
  const std::string* newContent = Find(delta::Release::kNew, newPath);
  return oldContent != nullptr && newContent != nullptr && *oldContent == *newContent;
}

std::vector<std::uint64_t> MemoryReleases::SamplesOf(delta::Release release, const std::wstring& path) {
  const std::string* content = Find(release, path);
  if (content == nullptr) return {};
  // The whole content goes into one sampler in a single call before its samples are taken.
  delta::BlockSampler sampler;
  sampler.Add(reinterpret_cast<const unsigned char*>(content->data()), content->size());
  return sampler.Take();
}

// std::string::replace clamps the five to what is left, so near the end the text grows: "abcdefgh"
// at 6 gives "abcdefEDIT!"; an `at` past the end throws.
std::string Edited(std::string content, std::size_t at) {
  content.replace(at, 5, "EDIT!");
  return content;
}

std::string Noise(std::size_t size, unsigned seed) {
  // std::mt19937 is fully specified by the standard, so a seed gives the same bytes on every
  // platform; each byte is the low 8 bits of one draw.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Each wide character is cut down to a char, which keeps ASCII paths readable in failure messages.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace publisher_test
