// The plan between two releases' listings: which files it carries whole,
// as deltas against which bases, or as copies of which old file; which
// folders it makes; what it removes, in which order; and the names it
// refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/diff_plan.h"
#include "publisher_test_releases.h"

namespace {

using delta::DiffConflict;
using delta::DiffStep;
using delta::StepKind;
using publisher_test::kFolder;
using publisher_test::Listing;
using publisher_test::MemoryReleases;
using publisher_test::Narrow;
using publisher_test::Noise;
using publisher_test::Release;

// Renders a step as one line: its kind, its path and, after " from ", its bases joined by commas.
// A changed file whose only base is its own path prints no bases. So "changed .\x" is a delta
// against its own old version, while a base under other letter case is printed.
std::wstring StepText(const DiffStep& step) {
  std::wstring from;
  // The first base is preceded by " from " and each later one by ", ".
  for (const std::wstring& base : step.bases) from += (from.empty() ? L" from " : L", ") + base;
  switch (step.kind) {
    case StepKind::kNewFile:
      return L"new " + step.path + from;
    case StepKind::kChangedFile:
      return L"changed " + step.path + (step.bases == std::vector<std::wstring>{step.path} ? L"" : from);
    case StepKind::kCopiedFile:
      return L"copy " + step.path + from;
    case StepKind::kNewFolder:
      return L"folder " + step.path;
    case StepKind::kRemovedFile:
      return L"removed " + step.path;
    case StepKind::kRemovedFolder:
      return L"removed folder " + step.path;
  }
  // Reached only for a kind the switch does not name.
  return L"?";
}

// `content` with a few bytes changed in the middle.
std::string Edited(const std::string& content) { return publisher_test::Edited(content, content.size() / 2); }

// One plan case: both releases and the expected steps as StepText renders them.
struct PlanCase {
  const char* name;
  Release oldRelease;
  Release newRelease;
  std::vector<std::wstring> steps;
};

// New files come first, then changed files, each in the new walk's order. Next come folders the
// new release holds empty, then removals of old files in the old walk's order, then folders left
// empty, innermost first. Old c, a against new a, n2, c, d, d\n1 gives new n2, new d\n1, changed
// a, changed c. Names match ignoring case, also beyond ASCII, so Readme.txt and README.TXT with
// equal bytes give no step.
TEST(PublisherDiffPlan, CarriesReplacesAndRemovesWhatDiffers) {
  const PlanCase cases[] = {
      {"identical releases give no step",
       {{L".\\a", kFolder}, {L".\\a\\x", "1"}, {L".\\b", "2"}},
       {{L".\\a", kFolder}, {L".\\a\\x", "1"}, {L".\\b", "2"}},
       {}},
      {"both listings empty", {}, {}, {}},
      {"a file of the same size with other bytes is changed; an identical one is left out",
       {{L".\\x", "abc"}, {L".\\y", "same"}},
       {{L".\\y", "same"}, {L".\\x", "abd"}},
       {L"changed .\\x"}},
      {"new files come first, then changed ones, each in the new walk's order",
       {{L".\\c", "old"}, {L".\\a", "old"}},
       {{L".\\a", "new"}, {L".\\n2", "n"}, {L".\\c", "new"}, {L".\\d", kFolder}, {L".\\d\\n1", "n"}},
       {L"new .\\n2", L"new .\\d\\n1", L"changed .\\a", L"changed .\\c"}},
      {"files only in the old release are removed in its walk order, after the rest",
       {{L".\\r2", "r"}, {L".\\k", "k"}, {L".\\r1", "r"}},
       {{L".\\k", "k2"}},
       {L"changed .\\k", L"removed .\\r2", L"removed .\\r1"}},
      {"a folder whose files all go is removed after them",
       {{L".\\d", kFolder}, {L".\\d\\x", "1"}, {L".\\d\\y", "2"}},
       {},
       {L"removed .\\d\\x", L"removed .\\d\\y", L"removed folder .\\d"}},
      {"nested folders left empty go innermost first",
       {{L".\\a", kFolder}, {L".\\a\\b", kFolder}, {L".\\a\\b\\x", "1"}, {L".\\keep", "k"}},
       {{L".\\keep", "k"}},
       {L"removed .\\a\\b\\x", L"removed folder .\\a\\b", L"removed folder .\\a"}},
      {"a folder that keeps a file stays, one level up too",
       {{L".\\a", kFolder}, {L".\\a\\b", kFolder}, {L".\\a\\b\\x", "1"}, {L".\\a\\k", "k"}},
       {{L".\\a", kFolder}, {L".\\a\\k", "k"}},
       {L"removed .\\a\\b\\x", L"removed folder .\\a\\b"}},
      {"a folder the new release has only empty is made, never removed",
       {{L".\\d", kFolder}, {L".\\d\\x", "1"}},
       {{L".\\d", kFolder}},
       {L"folder .\\d", L"removed .\\d\\x"}},
      {"empty folders of the new release come after the files, in its walk order",
       {},
       {{L".\\saves", kFolder}, {L".\\data", kFolder}, {L".\\data\\x", "1"}, {L".\\data\\shots", kFolder}},
       {L"new .\\data\\x", L"folder .\\saves", L"folder .\\data\\shots"}},
      {"a folder that keeps a new file in a new subfolder stays",
       {{L".\\d", kFolder}, {L".\\d\\x", "1"}},
       {{L".\\d", kFolder}, {L".\\d\\s", kFolder}, {L".\\d\\s\\n", "n"}},
       {L"new .\\d\\s\\n", L"removed .\\d\\x"}},
      {"a folder empty already is no removal's doing: it and its folder stay",
       {{L".\\a", kFolder}, {L".\\a\\empty", kFolder}, {L".\\a\\x", "1"}, {L".\\e", kFolder}},
       {},
       {L"removed .\\a\\x"}},
      {"a file renamed in letter case only is one file to Windows: left out when the same",
       {{L".\\Readme.txt", "1"}, {L".\\Data", kFolder}, {L".\\Data\\x", "2"}},
       {{L".\\README.TXT", "1"}, {L".\\data", kFolder}, {L".\\data\\x", "2"}},
       {}},
      {"letters beyond ASCII are matched ignoring case too",
       {{L".\\\u00c9t\u00e9.txt", "1"}, {L".\\\u0414\u0430\u043d\u043d\u044b\u0435", "2"}},
       {{L".\\\u00c9T\u00c9.TXT", "1"}, {L".\\\u0434\u0430\u043d\u043d\u044b\u0435", "3"}},
       {L"changed .\\\u0434\u0430\u043d\u043d\u044b\u0435 from .\\\u0414\u0430\u043d\u043d\u044b\u0435"}},
      {"a file renamed in letter case and changed is replaced under its new name",
       {{L".\\Data", kFolder}, {L".\\Data\\Icon.svg", "old"}, {L".\\Data\\gone", "g"}},
       {{L".\\data", kFolder}, {L".\\data\\icon.svg", "new"}},
       {L"changed .\\data\\icon.svg from .\\Data\\Icon.svg", L"removed .\\Data\\gone"}},
      {"a folder that the new release fills with other files stays",
       {{L".\\d", kFolder}, {L".\\d\\old", "1"}},
       {{L".\\d", kFolder}, {L".\\d\\new", "2"}},
       {L"new .\\d\\new", L"removed .\\d\\old"}},
      {"two folders of one name are one folder to Windows",
       {},
       {{L".\\d", kFolder}, {L".\\d\\a", "1"}, {L".\\D", kFolder}, {L".\\D\\b", "2"}},
       {L"new .\\d\\a", L"new .\\D\\b"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReleases content(c.oldRelease, c.newRelease);
    // MemoryReleases serves both releases' bytes, from which the plan tells identical, changed and
    // empty files apart.
    const delta::DiffPlan plan = delta::PlanDiff(Listing(c.oldRelease), Listing(c.newRelease), content);
    // None of these rows has a clash of names, so the plan must report no conflict.
    EXPECT_EQ(plan.conflict.kind, DiffConflict::kNone);
    std::vector<std::string> steps;
    for (const DiffStep& step : plan.steps) steps.push_back(Narrow(StepText(step)));
    std::vector<std::string> expected;
    for (const std::wstring& step : c.steps) expected.push_back(Narrow(step));
    EXPECT_EQ(steps, expected);
  }
}

// Copies and deltas against other paths are taken from old files the player has. In the chain, .\c
// is made from .\b before .\b is rewritten from .\a, since .\b's old bytes are .\c's source. A
// swap removes nothing, because both old paths are still in use.
TEST(PublisherDiffPlan, TakesMovedRenamedAndSwappedFilesFromWherePlayersHaveThem) {
  const std::string a = Noise(3000, 1);
  const std::string b = Noise(3000, 2);
  const std::string level = Noise(20000, 3);
  // Of several t.png namesakes only .\b shares content with the new file, so it alone is the base.
  // Of two old names equal but for case, the later one in the walk counts as the file; the earlier
  // is neither a base nor removed.
  const PlanCase cases[] = {
      {"a moved file is a copy of its old place, which is removed",
       {{L".\\a", kFolder}, {L".\\a\\x", a}},
       {{L".\\b", kFolder}, {L".\\b\\x", a}},
       {L"copy .\\b\\x from .\\a\\x", L"removed .\\a\\x", L"removed folder .\\a"}},
      {"a swap is two copies and no removal",
       {{L".\\x", a}, {L".\\y", b}},
       {{L".\\x", b}, {L".\\y", a}},
       {L"copy .\\x from .\\y", L"copy .\\y from .\\x"}},
      {"a chain a->b->c: the file at a new path first, then the one at an old path",
       {{L".\\a", a}, {L".\\b", b}},
       {{L".\\b", a}, {L".\\c", b}},
       {L"copy .\\c from .\\b", L"copy .\\b from .\\a", L"removed .\\a"}},
      {"of identical old files, one of the same name first, then one the release drops",
       {{L".\\k", a}, {L".\\d", kFolder}, {L".\\d\\y", a}, {L".\\s", kFolder}, {L".\\s\\z", a}},
       {{L".\\k", a}, {L".\\n", kFolder}, {L".\\n\\w", a}, {L".\\n\\z", a}},
       {L"copy .\\n\\w from .\\d\\y", L"copy .\\n\\z from .\\s\\z", L"removed .\\d\\y",
        L"removed .\\s\\z", L"removed folder .\\s", L"removed folder .\\d"}},
      {"an identical file wins over the file's own changed old version",
       {{L".\\x", b}, {L".\\y", a}},
       {{L".\\x", a}},
       {L"copy .\\x from .\\y", L"removed .\\y"}},
      {"a renamed and changed file is a delta against its namesake in another folder",
       {{L".\\a", kFolder}, {L".\\a\\tex.png", a}},
       {{L".\\b", kFolder}, {L".\\b\\TEX.png", Edited(a)}},
       {L"new .\\b\\TEX.png from .\\a\\tex.png", L"removed .\\a\\tex.png", L"removed folder .\\a"}},
      {"a file moved under another name and changed is found by its content",
       {{L".\\old", kFolder}, {L".\\old\\level.dat", level}, {L".\\old\\other.dat", Noise(20000, 4)}},
       {{L".\\maps", kFolder}, {L".\\maps\\stage1.map", Edited(level) + "appended"}},
       {L"new .\\maps\\stage1.map from .\\old\\level.dat", L"removed .\\old\\level.dat",
        L"removed .\\old\\other.dat", L"removed folder .\\old"}},
      {"of several namesakes, only those that share about as much as the closest are tried",
       {{L".\\a", kFolder}, {L".\\a\\t.png", Noise(20000, 6)}, {L".\\b", kFolder}, {L".\\b\\t.png", level},
        {L".\\c", kFolder}, {L".\\c\\t.png", Noise(20000, 7)}},
       {{L".\\n", kFolder}, {L".\\n\\t.png", Edited(level)}},
       {L"new .\\n\\t.png from .\\b\\t.png", L"removed .\\a\\t.png", L"removed .\\b\\t.png",
        L"removed .\\c\\t.png", L"removed folder .\\c", L"removed folder .\\b", L"removed folder .\\a"}},
      {"a file that shares nothing travels whole",
       {{L".\\old.dat", level}},
       {{L".\\new.dat", Noise(20000, 5)}},
       {L"new .\\new.dat", L"removed .\\old.dat"}},
      {"an empty file is never a copy",
       {{L".\\a", ""}},
       {{L".\\b", ""}},
       {L"new .\\b", L"removed .\\a"}},
      {"of two old names that Windows takes for one, the later is the file: its own version",
       {{L".\\d", kFolder}, {L".\\d\\shadow.png", a}, {L".\\d\\SHADOW.png", b}},
       {{L".\\d", kFolder}, {L".\\d\\shadow.png", Edited(b)}},
       {L"changed .\\d\\shadow.png from .\\d\\SHADOW.png"}},
      {"of two old names that Windows takes for one, the earlier is no base and is not removed",
       {{L".\\d", kFolder}, {L".\\d\\shadow.png", a}, {L".\\d\\SHADOW.png", b}},
       {{L".\\e", kFolder}, {L".\\e\\x", a}, {L".\\e\\y", b}},
       {L"new .\\e\\x", L"copy .\\e\\y from .\\d\\SHADOW.png", L"removed .\\d\\SHADOW.png"}},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReleases content(c.oldRelease, c.newRelease);
    const delta::DiffPlan plan = delta::PlanDiff(Listing(c.oldRelease), Listing(c.newRelease), content);
    std::vector<std::string> steps;
    for (const DiffStep& step : plan.steps) steps.push_back(Narrow(StepText(step)));
    std::vector<std::string> expected;
    for (const std::wstring& step : c.steps) expected.push_back(Narrow(step));
    EXPECT_EQ(steps, expected);
  }
}

// A clash the planner must refuse: its kind and the two paths it should name, in the order given.
struct ConflictCase {
  const char* name;
  Release oldRelease;
  Release newRelease;
  DiffConflict::Kind kind;
  std::wstring first;
  std::wstring second;
};

// The first of the two paths is the earlier as the rows give them. For a folder that becomes a
// file, that is the old .\d, then the new .\D; for two new names, the first in the new walk.
TEST(PublisherDiffPlan, RefusesNamesThatNoGameFolderCanHoldBoth) {
  const ConflictCase cases[] = {
      {"a file that becomes a folder", {{L".\\x", "1"}}, {{L".\\x", kFolder}, {L".\\x\\y", "2"}},
       DiffConflict::kFileAndFolder, L".\\x", L".\\x"},
      {"a folder that becomes a file, in another case", {{L".\\d", kFolder}, {L".\\d\\y", "1"}}, {{L".\\D", "2"}},
       DiffConflict::kFileAndFolder, L".\\d", L".\\D"},
      {"two files of the new release that differ only in case", {},
       {{L".\\d", kFolder}, {L".\\d\\Shadow-small.png", "1"}, {L".\\d\\shadow-small.png", "2"}},
       DiffConflict::kOneName, L".\\d\\Shadow-small.png", L".\\d\\shadow-small.png"},
      {"a file and a folder of the new release that differ only in case", {{L".\\x", "1"}},
       {{L".\\x", "1"}, {L".\\X", kFolder}},
       DiffConflict::kOneName, L".\\x", L".\\X"},
  };
  for (const ConflictCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryReleases content(c.oldRelease, c.newRelease);
    const delta::DiffPlan plan = delta::PlanDiff(Listing(c.oldRelease), Listing(c.newRelease), content);
    EXPECT_EQ(plan.conflict.kind, c.kind);
    EXPECT_EQ(Narrow(plan.conflict.first), Narrow(c.first));
    EXPECT_EQ(Narrow(plan.conflict.second), Narrow(c.second));
    // A refused plan keeps no step at all.
    EXPECT_TRUE(plan.steps.empty());
  }
}

}  // namespace
