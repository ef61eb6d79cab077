// The option table of the publisher's command line and its usage errors.
#include "publisher/publisher_options.h"

#include <cstdlib>

#include "platform/platform.h"
#include "publisher/diff_driver.h"
#include "publisher/package_listing.h"
#include "publisher/package_verifier.h"
#include "publisher/patch_check.h"
#include "workers/ordered_workers.h"

namespace publisher {
namespace {

// Prefixes every usage error and the --version line.
constexpr const char* kProgramName = "quorvane-update";

// The text --help writes to `out`. kOptions, not this text, decides what RunPublisherOption
// accepts: -l is described here but is no entry there, so it falls through to pack mode.
constexpr const char* kUsage =
    "Usage: quorvane-update -l PATCH\n"
    "       quorvane-update --diff OLD... NEW PATCH\n"
    "       quorvane-update --list PATCH\n"
    "       quorvane-update --verify PATCH\n"
    "       quorvane-update --check PATCH GAME\n"
    "       quorvane-update --help | --version\n"
    "\n"
    "Builds and checks patches for Quorvane. A patch is a copy of the Windows\n"
    "program QuorvaneUpdate.exe with a package of files appended to it.\n"
    "\n"
    "  -l PATCH         append every file under ./src to PATCH as one package;\n"
    "                   each folder is taken in the order Windows lists it,\n"
    "                   so one tree always gives the same package; files that\n"
    "                   cannot be packed are named on standard error. Files\n"
    "                   are compressed on every core, to the same bytes as\n"
    "                   on one\n"
    "  --diff OLD... NEW PATCH\n"
    "                   append to PATCH one package that turns the folder OLD\n"
    "                   into the folder NEW: new files whole, changed files as\n"
    "                   deltas (or whole where that is smaller), files OLD has\n"
    "                   elsewhere as copies or moves, NEW's empty folders,\n"
    "                   removals of the files NEW lacks and of the folders\n"
    "                   they leave empty. With several OLD folders, each file\n"
    "                   is carried once for every content the old releases\n"
    "                   have of its base, and the update takes the one the\n"
    "                   game's folder holds: any of them, or a mix, becomes NEW\n"
    "  --list PATCH     list the records of PATCH's package, one a line: path as\n"
    "                   stored, size, compressed size, last-write time (UTC),\n"
    "                   kind (file, delta, copy, folder or removal), for a\n"
    "                   delta, a copy or a removal the old file's size and\n"
    "                   CRC-32, and a base's path where it lies elsewhere (a\n"
    "                   file's other ways, in a patch from several releases,\n"
    "                   as \"or delta\", \"or copy\", \"or file\", \"or removal\");\n"
    "                   then the totals\n"
    "  --verify PATCH   check that PATCH would apply cleanly: every record,\n"
    "                   stream, delta and path, and that a signature covers the\n"
    "                   package\n"
    "  --check PATCH GAME\n"
    "                   tell whether PATCH would apply to the game folder GAME,\n"
    "                   changing nothing: every file it replaces or removes must\n"
    "                   be the one the patch was made from (one of them, for a\n"
    "                   patch from several releases); if not, name the first\n"
    "                   that differs and how\n"
    "  -h, --help       show this help\n"
    "  --version        show the program's version\n"
    "\n"
    "Environment: QUORVANE_JOBS=N caps the files -l and --diff work on at\n"
    "once to N (1 to 1024; one per core when unset).\n"
    "\n"
    "Exit status: 0 when done, 1 when the operation failed (the reason is on\n"
    "standard error), 2 for a wrong command line, 3 when -l or --diff wrote\n"
    "the patch but it lacks the files named on standard error.\n";

// One row of kOptions: FindOption matches word 1 against name or shortName, and RunPublisherOption
// checks the argument count against argumentCount and `more` before it calls run, so each run may
// index its arguments without checking.
struct Option {
  const wchar_t* name;
  const wchar_t* shortName;  // or null
  std::size_t argumentCount;  // the least; all the option takes, unless `more`
  bool more;                  // it takes any number from argumentCount on
  const char* arguments;  // their names for a usage error, e.g. "PATCH"
  // Runs the option with its arguments; returns the exit status.
  int (*run)(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err);
};

// One line on `err` naming the problem and pointing at --help; returns kExitUsage (2), passed
// straight back as the exit status.
int UsageError(std::ostream& err, const std::string& problem) {
  err << kProgramName << ": " << problem << " (see " << kProgramName << " --help)\n";
  return kExitUsage;
}

// The table gives --help no arguments, so the vector is always empty here.
int PrintUsage(const std::vector<std::wstring>&, std::ostream& out, std::ostream&) {
  out << kUsage;
  return kExitSuccess;
}

int PrintVersion(const std::vector<std::wstring>&, std::ostream& out, std::ostream&) {
  out << kProgramName << ' ' << QUORVANE_VERSION << '\n';
  return kExitSuccess;
}

// arguments[0] exists: the row takes exactly one.
int ListPatch(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err) {
  return ListPackage(arguments[0], out, err) ? kExitSuccess : kExitFailure;
}

int DiffTrees(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err) {
  // Read only for --diff, so a bad QUORVANE_JOBS is a usage error there and nowhere else.
  const std::optional<unsigned> workers = PackWorkers(std::getenv(kJobsVariable));
  if (!workers) return UsageError(err, std::string(kJobsVariable) + " must be a whole number from 1 to 1024");
  // Every argument but the last two is an old folder; the minimum of three leaves at least one.
  // For "a b c NEW PATCH" the olds are a, b and c.
  const std::vector<std::wstring> olds(arguments.begin(), arguments.end() - 2);
  return RunDiff(olds, arguments[arguments.size() - 2], arguments.back(), *workers, out, err);
}

int CheckPatchAgainstGame(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err) {
  // Exactly two arguments: the patch, then the game folder.
  return CheckPatch(arguments[0], arguments[1], out, err) ? kExitSuccess : kExitFailure;
}

int VerifyPatch(const std::vector<std::wstring>& arguments, std::ostream& out, std::ostream& err) {
  return VerifyPackage(arguments[0], out, err) ? kExitSuccess : kExitFailure;
}

// Looked up by FindOption in order; -l is absent on purpose of the table's shape, so "-l PATCH" is
// no option here.
constexpr Option kOptions[] = {
    {L"--help", L"-h", 0, false, nullptr, PrintUsage},
    {L"--version", nullptr, 0, false, nullptr, PrintVersion},
    {L"--diff", nullptr, 3, true, "OLD... NEW PATCH", DiffTrees},
    {L"--list", nullptr, 1, false, "one PATCH", ListPatch},
    {L"--verify", nullptr, 1, false, "one PATCH", VerifyPatch},
    {L"--check", nullptr, 2, false, "PATCH and GAME", CheckPatchAgainstGame},
};

// Linear search; a null shortName is skipped rather than compared.
const Option* FindOption(const std::wstring& word) {
  for (const Option& option : kOptions) {
    if (word == option.name || (option.shortName != nullptr && word == option.shortName)) return &option;
  }
  return nullptr;
}

}  // namespace

std::optional<unsigned> PackWorkers(const char* jobs) {
  // Unset or empty means one worker per core, at least one.
  if (jobs == nullptr || *jobs == '\0') return workers::DefaultWorkerCount();
  char* end = nullptr;
  // strtol accepts leading spaces and a sign, so the first character must be a digit, and *end
  // must be the terminator. "8x", " 8" and "+8" fail; "08" gives 8; "0" and any overflow (clamped
  // to LONG_MAX) fail the range.
  const long count = std::strtol(jobs, &end, 10);
  if (*end != '\0' || jobs[0] < '0' || jobs[0] > '9' || count < 1 || count > 1024) return std::nullopt;
  return static_cast<unsigned>(count);
}

std::optional<int> RunPublisherOption(const std::vector<std::wstring>& words, std::ostream& out,
                                      std::ostream& err) {
  // Word 0 is never looked at; with no word 1 nothing is an option.
  if (words.size() < 2) return std::nullopt;
  const std::wstring& word = words[1];
  const Option* option = FindOption(word);
  if (option == nullptr) {
    // A word without "--" (say "-l" or a folder) is left for pack or apply mode; only unknown "--"
    // words are rejected.
    if (word.compare(0, 2, L"--") != 0) return std::nullopt;
    return UsageError(err, "unknown option " + platform::Utf8Text(word));
  }
  const std::vector<std::wstring> arguments(words.begin() + 2, words.end());
  // Too few arguments always fail; too many fail unless `more`. "--check P" gives "--check takes
  // PATCH and GAME".
  if (arguments.size() < option->argumentCount || (!option->more && arguments.size() != option->argumentCount)) {
    const std::string name = platform::Utf8Text(word);
    // Options that take none have a null `arguments`, so they get wording of their own instead of
    // appending it.
    return UsageError(err, option->argumentCount == 0 ? name + " takes no arguments"
                                                      : name + " takes " + option->arguments);
  }
  // run's status becomes the exit status: kExitSuccess, kExitFailure or kExitUsage.
  return option->run(arguments, out, err);
}

}  // namespace publisher
