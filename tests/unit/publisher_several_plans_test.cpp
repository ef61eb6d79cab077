// The plans of several old releases merged into one: each file of the new
// release once for every distinct old content it is built from, a copy of
// the file onto itself for a release that has it as it is, one removal for
// each content removed, and one plan left as it was.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "delta/several_plans.h"
#include "publisher_test_releases.h"

namespace {

using delta::MergedStep;
using delta::StepKind;
using publisher_test::Listing;
using publisher_test::MemoryReleases;
using publisher_test::Release;

// "kind path [from base] @release #run" for each merged step.
std::vector<std::wstring> Merged(const std::vector<Release>& olds, const Release& newRelease) {
  std::vector<std::unique_ptr<MemoryReleases>> contents;
  std::vector<delta::ReleaseContent*> asked;
  std::vector<delta::DiffPlan> plans;
  for (const Release& old : olds) {
    contents.push_back(std::make_unique<MemoryReleases>(old, newRelease));
    asked.push_back(contents.back().get());
    plans.push_back(delta::PlanDiff(Listing(old), Listing(newRelease), *contents.back()));
  }
  std::vector<std::wstring> text;
  for (const MergedStep& merged : delta::MergePlans(plans, asked)) {
    const wchar_t* kind = merged.step.kind == StepKind::kCopiedFile    ? L"copy "
                          : merged.step.kind == StepKind::kRemovedFile ? L"removed "
                          : merged.step.kind == StepKind::kNewFolder   ? L"folder "
                          : merged.step.kind == StepKind::kRemovedFolder ? L"removed folder "
                                                                        : L"file ";
    std::wstring from = merged.step.bases.empty() ? L"" : L" from " + merged.step.bases.front();
    text.push_back(kind + merged.step.path + from + L" @" + std::to_wstring(merged.release) + L" #" +
                   std::to_wstring(merged.run));
  }
  return text;
}

TEST(PublisherSeveralPlans, EachOldContentOnceAndEachReleaseAWay) {
  const std::string stage(4000, 's');
  const Release first = {{L".\\stage", stage}, {L".\\shared", "shared"}, {L".\\gone", "first's"},
                         {L".\\moved", "moved bytes"}, {L".\\kept", "kept"}};
  const Release second = {{L".\\stage", stage + "1"}, {L".\\shared", "shared"}, {L".\\gone", "second's"},
                          {L".\\d", publisher_test::kFolder}, {L".\\d\\moved", "moved bytes"}, {L".\\kept", "kept"}};
  const Release newest = {{L".\\stage", stage + "12"}, {L".\\shared", "shared, new"},
                          {L".\\d", publisher_test::kFolder}, {L".\\d\\moved", "moved bytes"}, {L".\\kept", "kept"}};
  EXPECT_EQ(Merged({first, second}, newest), (std::vector<std::wstring>{
      // A file moved in the second release: copied for the first, onto itself for the second.
      L"copy .\\d\\moved from .\\moved @0 #0", L"copy .\\d\\moved from .\\d\\moved @1 #0",
      // Changed in each: a way from each content; the same in both: one.
      // (In the new listing's order.)
      L"file .\\stage from .\\stage @0 #1", L"file .\\stage from .\\stage @1 #1",
      L"file .\\shared from .\\shared @0 #2",
      // Removed with another content in each: a removal of each.
      L"removed .\\gone @0 #3", L"removed .\\gone @1 #3",
      L"removed .\\moved @0 #4"}));
  // One release: its plan as it was, one run a step.
  EXPECT_EQ(Merged({first}, newest), (std::vector<std::wstring>{
      L"copy .\\d\\moved from .\\moved @0 #0", L"file .\\stage from .\\stage @0 #1",
      L"file .\\shared from .\\shared @0 #2", L"removed .\\gone @0 #3", L"removed .\\moved @0 #4"}));
}

}  // namespace
