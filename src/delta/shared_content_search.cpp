// Ranking old files by the samples they share with a new one.
#include "delta/shared_content_search.h"

#include <algorithm>
#include <utility>

namespace delta {
namespace {

// A sample held by more old files than this is left out of the ranking.
constexpr std::size_t kMostHolders = 16;
constexpr std::size_t kLeastShared = 2;
constexpr std::size_t kLeastSharedPart = 16;  // at least 1/16 of the new file's samples

}  // namespace

void SharedContentSearch::IndexOldFiles() {
  indexed_ = true;
  for (std::size_t i = 0; i < old_.files().size(); ++i) {
    for (const std::uint64_t sample : content_.SamplesOf(Release::kOld, old_.files()[i].path)) {
      // One past the most is enough to tell that a sample says nothing.
      std::vector<std::uint32_t>& holders = holders_[sample];
      if (holders.size() <= kMostHolders) holders.push_back(static_cast<std::uint32_t>(i));
    }
  }
}

std::vector<std::size_t> SharedContentSearch::Find(const std::wstring& newPath) {
  const std::vector<std::uint64_t> samples = content_.SamplesOf(Release::kNew, newPath);
  if (samples.size() < kLeastShared) return {};
  if (!indexed_) IndexOldFiles();
  std::unordered_map<std::uint32_t, std::size_t> shared;
  for (const std::uint64_t sample : samples) {
    const auto found = holders_.find(sample);
    if (found == holders_.end() || found->second.size() > kMostHolders) continue;
    for (const std::uint32_t holder : found->second) ++shared[holder];
  }
  std::vector<std::pair<std::size_t, std::uint32_t>> ranked;  // (shared, index), most shared first
  for (const auto& [holder, count] : shared) {
    if (count >= kLeastShared && count * kLeastSharedPart >= samples.size()) ranked.emplace_back(count, holder);
  }
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::size_t> found;
  for (std::size_t i = 0; i < ranked.size() && i < kMostBasesTried; ++i) found.push_back(ranked[i].second);
  return found;
}

}  // namespace delta
