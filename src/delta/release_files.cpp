// Reading the releases' files for the planner.
#include "delta/release_files.h"

#include "delta/block_samples.h"
#include "delta/same_file_content.h"
#include "package/file_check.h"
#include "platform/platform.h"
#include "platform/unique_file.h"

namespace delta {

namespace {

// The folder root joined with a package path's components (the path less
// its ".\"), as the listing joined them, so the join fits and the record
// writer finds the same path below the root.
std::wstring InTree(const std::wstring& root, const std::wstring& packagePath) {
  std::wstring path = root;
  // A leading ".\" is dropped before joining, so the root is not followed by a "." component.
  platform::JoinPath(path, packagePath.compare(0, 2, L".\\") == 0 ? packagePath.substr(2) : packagePath);
  return path;
}

}  // namespace

ReleaseFiles::ReleaseFiles(std::wstring oldRoot, std::wstring newRoot)
    : oldRoot_(std::move(oldRoot)), newRoot_(std::move(newRoot)) {}

std::wstring ReleaseFiles::PathOf(Release release, const std::wstring& path) const {
  return InTree(RootOf(release), path);
}

std::optional<std::uint64_t> ReleaseFiles::SizeOf(Release release, const std::wstring& path) {
  // The size is read afresh on each call. Only `FactsOf` caches what it reads.
  const platform::UniqueFile file(platform::OpenFile(PathOf(release, path), "rb"));
  if (!file) return std::nullopt;
  return platform::SizeOfStream(file.get());
}

const ReleaseFiles::Facts& ReleaseFiles::FactsOf(Release release, const std::wstring& path) {
  const auto key = std::make_pair(release, path);
  const auto known = facts_.find(key);
  // A cached entry is returned even when the file was unreadable, so a failed file is not tried
  // again.
  if (known != facts_.end()) return known->second;
  // The entry is inserted before reading, so an open or read failure leaves a default entry with
  // `readable` false in the cache. References into a `std::map` stay valid across later
  // insertions, so the returned reference stays valid.
  Facts& facts = facts_[key];
  const platform::UniqueFile file(platform::OpenFile(PathOf(release, path), "rb"));
  if (!file) return facts;
  BlockSampler sampler;
  package::FileCheckSum sum;
  std::vector<unsigned char> chunk(std::size_t{64} * 1024);
  // One pass feeds both the CRC-32 and the sampler, so each file is read once for both.
  for (std::size_t read; (read = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0;) {
    sum.Add(chunk.data(), read);
    sampler.Add(chunk.data(), read);
  }
  // `fread` returns 0 both at the end of the file and on an error; `ferror` tells them apart.
  if (std::ferror(file.get()) != 0) return facts;
  facts.readable = true;
  facts.check = sum.check();
  facts.samples = sampler.Take();
  return facts;
}

std::optional<package::FileCheck> ReleaseFiles::CheckOf(Release release, const std::wstring& path) {
  const Facts& facts = FactsOf(release, path);
  if (!facts.readable) return std::nullopt;
  return facts.check;
}

std::vector<std::uint64_t> ReleaseFiles::SamplesOf(Release release, const std::wstring& path) {
  // An unreadable file gives empty samples.
  return FactsOf(release, path).samples;
}

bool ReleaseFiles::SameContent(const std::wstring& oldPath, const std::wstring& newPath) {
  // This is not cached; each call compares the two files again.
  return SameFileContent(PathOf(Release::kOld, oldPath), PathOf(Release::kNew, newPath));
}

}  // namespace delta
