// Each base search on its own: which old files it offers for a new file,
// best first, over one pair of releases.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "delta/block_samples.h"
#include "delta/identical_file_search.h"
#include "delta/old_release.h"
#include "delta/own_version_search.h"
#include "delta/same_name_search.h"
#include "delta/shared_content_search.h"
#include "publisher_test_releases.h"

namespace {

using publisher_test::Edited;
using publisher_test::kFolder;
using publisher_test::Listing;
using publisher_test::MemoryReleases;
using publisher_test::Narrow;
using publisher_test::Noise;
using publisher_test::Release;

// One row: the search to build by its kind, the new path it is asked about, and the old paths it
// should return, in order.
struct SearchCase {
  const char* name;
  const char* search;  // "identical", "own", "same name" or "shared"
  std::wstring newPath;
  std::vector<std::wstring> found;
};

TEST(PublisherBaseSearch, EachSearchOffersItsBasesBestFirst) {
  const std::string a = Noise(3000, 1);
  const std::string tex = Noise(3000, 2);
  const std::string level = Noise(40000, 3);
  const Release oldRelease = {
      {L".\\k", a},
      {L".\\d", kFolder},
      {L".\\d\\y", a},
      {L".\\d\\TEX.png", Noise(2000, 4)},
      {L".\\s", kFolder},
      {L".\\s\\z", a},
      {L".\\t", kFolder},
      {L".\\t\\tex.png", tex},
      {L".\\u", kFolder},
      {L".\\u\\tex.png", Noise(2900, 5)},
      {L".\\old", kFolder},
      {L".\\old\\level.dat", level},
      {L".\\old\\half.dat", level.substr(0, 20000) + Noise(20000, 6)},
      {L".\\old\\empty", ""},
  };
  const Release newRelease = {
      {L".\\k", a},
      {L".\\u", kFolder},
      {L".\\u\\tex.png", Edited(tex, 100)},
      {L".\\n", kFolder},
      {L".\\n\\z", a},
      {L".\\n\\w", a},
      {L".\\n\\tex.png", Edited(tex, 1000)},
      {L".\\n\\stage.map", Edited(level, 30000)},
      {L".\\n\\fresh", Noise(40000, 7)},
      {L".\\n\\empty", ""},
  };
  // In the shared rows, level.dat holds all the level bytes that stage.map is edited from, while
  // half.dat holds only the first 20000 of them, so level.dat comes first. The empty old file is
  // never offered for the empty new one.
  const SearchCase cases[] = {
      {"identical: the old file of the same name first", "identical", L".\\n\\z", {L".\\s\\z"}},
      {"identical: else one that the release drops", "identical", L".\\n\\w", {L".\\d\\y"}},
      {"identical: only the same bytes", "identical", L".\\n\\tex.png", {}},
      {"identical: never for an empty file", "identical", L".\\n\\empty", {}},
      {"own: the old file at the path", "own", L".\\u\\tex.png", {L".\\u\\tex.png"}},
      {"own: none at a new path", "own", L".\\n\\z", {}},
      {"same name: dropped ones first, then by nearest size; never the own path", "same name", L".\\u\\tex.png",
       {L".\\t\\tex.png", L".\\d\\TEX.png"}},
      {"same name: from a new path, the kept one too", "same name", L".\\n\\tex.png",
       {L".\\t\\tex.png", L".\\d\\TEX.png", L".\\u\\tex.png"}},
      {"same name: none of another name", "same name", L".\\n\\fresh", {}},
      {"shared: the old files that share most, most first", "shared", L".\\n\\stage.map",
       {L".\\old\\level.dat", L".\\old\\half.dat"}},
      {"shared: none for content found nowhere", "shared", L".\\n\\fresh", {}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Content and the old release are built afresh for each row, so no row depends on an earlier
    // one.
    MemoryReleases content(oldRelease, newRelease);
    const delta::OldRelease old(Listing(oldRelease), Listing(newRelease));
    std::unique_ptr<delta::BaseSearch> search;
    const std::string kind = c.search;
    if (kind == "identical") search = std::make_unique<delta::IdenticalFileSearch>(old, content);
    if (kind == "own") search = std::make_unique<delta::OwnVersionSearch>(old);
    if (kind == "same name") search = std::make_unique<delta::SameNameSearch>(old, content);
    if (kind == "shared") search = std::make_unique<delta::SharedContentSearch>(old, content);
    // Fails the row when its kind names none of the four searches.
    ASSERT_NE(search, nullptr);
    std::vector<std::string> found;
    // Find returns indexes into old.files(); the paths are narrowed so that a mismatch prints
    // readably.
    for (const std::size_t i : search->Find(c.newPath)) found.push_back(Narrow(old.files()[i].path));
    std::vector<std::string> expected;
    for (const std::wstring& path : c.found) expected.push_back(Narrow(path));
    EXPECT_EQ(found, expected);
  }
}

// The samples depend on the content alone, not on how it is handed over,
// and find content again after it moved within a file.
TEST(PublisherBaseSearch, SamplesDoNotDependOnHowTheContentIsCut) {
  // 50000 bytes of noise fed whole, byte by byte, and in 1000-byte pieces must give identical
  // sample lists.
  const std::string content = Noise(50000, 9);
  const auto samplesOf = [](const std::string& bytes, std::size_t piece) {
    delta::BlockSampler sampler;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      sampler.Add(reinterpret_cast<const unsigned char*>(bytes.data()) + at, std::min(piece, bytes.size() - at));
    }
    return sampler.Take();
  };
  const std::vector<std::uint64_t> whole = samplesOf(content, content.size());
  // More than 20 samples leave the shift check below something to lose.
  EXPECT_GT(whole.size(), 20u);
  EXPECT_EQ(samplesOf(content, 1), whole);
  EXPECT_EQ(samplesOf(content, 1000), whole);
  // Shifted by an insertion at the start: all but the samples of the first
  // window come back.
  const std::vector<std::uint64_t> shifted = samplesOf(Noise(777, 10) + content, 4096);
  std::size_t kept = 0;
  // binary_search needs shifted in ascending order, so this count relies on Take returning its
  // samples sorted.
  for (const std::uint64_t sample : whole) kept += std::binary_search(shifted.begin(), shifted.end(), sample);
  // At most one of the original samples may be missing after the shift.
  EXPECT_GE(kept + 1, whole.size());
}

}  // namespace
