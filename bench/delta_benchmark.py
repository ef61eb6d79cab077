#!/usr/bin/env python3
"""Update patches between two consecutive releases of a real game's data:
the native program's --diff against a patch of the whole new tree (-l), a
patch of the changed and new files whole, per-file binary deltas made by
bsdiff, xdelta3 and zstd --patch-from on the same changed files, and zstd
--patch-from on tars of the two whole releases.

Not a test, and CI does not run it: it downloads some 600 MB from Debian's
archive the first time. Run it from the repository after scripts/build.sh,
as root (apt-get fetches the packages):

    apt-get install bsdiff xdelta3 zstd      # the peers
    python3 bench/delta_benchmark.py         # every game
    python3 bench/delta_benchmark.py --game openttd-opengfx
    python3 bench/delta_benchmark.py --moves  # the pairs that move files
    python3 bench/delta_benchmark.py --moves --apply-runs 5
    python3 bench/delta_benchmark.py --series  # one patch from two old releases
    python3 bench/delta_benchmark.py --game openttd-opengfx \
        --windows-tool build/mingw-x86_64-tool/quorvane-update.exe

With --windows-tool, the publisher's tool for Windows makes the same --diff
under Wine, timed beside the native tool's in the same run, and its patch is
compared with the native one's byte for byte, creation times aside (Wine and
Linux report different ones).

With --series, three successive releases of a game's data: one patch from
the two older to the newest against each older one's own patch, made in
the same run, and each applied to a fresh copy of its old release.

The older release comes from bullseye, the newer from bookworm (a version
may name the Debian revision too, for two builds of one upstream release);
a series' newest from trixie. All are
fetched with apt's own options pointing at a source list and a state folder
of the benchmark's own (under build/delta-bench/apt), so the machine's
sources never gain bullseye or trixie. The packages are unpacked with dpkg-deb -x
into build/delta-bench/trees, and later runs reuse them.
"""
import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import zlib

from benchmark import build_launcher

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from patch_tree import blank_creation_times  # noqa: E402 (found through the path above)
DEFAULT_PROGRAM = os.path.join(ROOT, "build", "native", "quorvane-update")
CACHE = os.path.join(ROOT, "build", "delta-bench")
MIRROR = "http://deb.debian.org/debian"
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"

# (package, older version, newer version): two consecutive releases each.
GAMES = {
    "freedroidrpg-data": ("0.16.1", "1.0"),
    "openttd-opengfx": ("0.6.0", "7.1"),
    # A small hotfix: 234 of 3,215 files changed, none added or removed.
    "hedgewars-data": ("1.0.0", "1.0.2"),
}
# Pairs whose releases move and rename files, measured for --diff's base
# search (--moves): freedroidrpg's 1.0 moved its data into new folders, and
# minetest's 5.6 data holds its game under another folder than 5.3's.
MOVES = {
    "freedroidrpg-data": ("0.16.1", "1.0"),
    "minetest-data": ("5.3.0+repack", "5.6.1+dfsg+~1.9.0mt8+dfsg"),
}
# Series of three successive releases (--series): bullseye's, bookworm's and
# trixie's builds of a game's data, for one patch from the two older.
SERIES = {
    "openttd-opengfx": ("0.6.0", "7.1-1", "7.1-3"),
    "hedgewars-data": ("1.0.0", "1.0.2-6", "1.0.2-13"),
}
# The suite that only a series' newest release comes from: a pair's version
# is found in the other suites first, as before the series.
NEWEST_SUITE = "trixie"


# ---- Fetching ----------------------------------------------------------------

def apt_options():
    """apt's options for a source list, state and cache of the benchmark's
    own: nothing of the machine's apt set-up is read or changed."""
    apt = os.path.join(CACHE, "apt")
    return ["-o", "Dir::Etc::SourceList=" + os.path.join(apt, "sources.list"),
            "-o", "Dir::Etc::SourceParts=/dev/null",
            "-o", "Dir::State=" + os.path.join(apt, "state"),
            "-o", "Dir::Cache=" + os.path.join(apt, "cache"),
            # The download lands in the benchmark's cache, which apt's own
            # unprivileged user may not be able to enter.
            "-o", "APT::Sandbox::User=root"]


def prepare_apt():
    apt = os.path.join(CACHE, "apt")
    for folder in ("state/lists/partial", "cache/archives/partial"):
        os.makedirs(os.path.join(apt, folder), exist_ok=True)
    with open(os.path.join(apt, "sources.list"), "w") as sources:
        for suite in ("bullseye", "bookworm", NEWEST_SUITE):
            sources.write("deb [signed-by=%s] %s %s main\n" % (KEYRING, MIRROR, suite))
    subprocess.run(["apt-get", *apt_options(), "-qq", "update"], check=True)


def full_version(package, upstream):
    """The archive's version of `package` whose upstream part is `upstream`,
    or that is `upstream` itself (a Debian revision, for two builds of one
    upstream release)."""
    lines = subprocess.run(["apt-cache", *apt_options(), "madison", package], check=True,
                           capture_output=True, text=True).stdout.splitlines()
    for line in sorted(lines, key=lambda line: NEWEST_SUITE in line.split("|")[2]):
        version = line.split("|")[1].strip()
        if upstream in (version, version.split(":")[-1].rsplit("-", 1)[0]):
            return version
    sys.exit("%s %s is not in the archive: %s" % (package, upstream, lines))


def release_tree(package, upstream):
    """The unpacked data of one release, fetched and unpacked once."""
    tree = os.path.join(CACHE, "trees", "%s-%s" % (package, upstream))
    if os.path.isdir(tree):
        return tree
    # A state made before the series lacks the newest suite's lists.
    if not glob.glob(os.path.join(CACHE, "apt", "state", "lists", "*%s*Packages*" % NEWEST_SUITE)):
        prepare_apt()
    debs = os.path.join(CACHE, "debs")
    os.makedirs(debs, exist_ok=True)
    version = full_version(package, upstream)
    subprocess.run(["apt-get", *apt_options(), "-qq", "download", "%s=%s" % (package, version)],
                   cwd=debs, check=True)
    deb = glob.glob(os.path.join(debs, "%s_*%s*.deb" % (package, version.split(":")[-1])))[0]
    unpacking = tree + ".partial"
    shutil.rmtree(unpacking, ignore_errors=True)
    os.makedirs(unpacking)
    subprocess.run(["dpkg-deb", "-x", deb, unpacking], check=True)
    os.rename(unpacking, tree)
    return tree


# ---- Measuring -------------------------------------------------------------

def check_patch(program, patch):
    """--verify and --list of a patch that --diff made, as a publisher's
    pipeline runs them before shipping it; untimed. Stops the benchmark
    with the reason when either fails: such a patch could not be shipped."""
    for option in ("--verify", "--list"):
        checked = subprocess.run([program, option, patch], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True)
        if checked.returncode != 0:
            sys.exit("%s fails on %s: %s" % (option, patch, checked.stderr.strip()))


class Runner:
    """Runs commands under peak_rss: their time and peak resident memory."""

    def __init__(self, work):
        self.path = build_launcher(work)
        self.result_file = os.path.join(work, "peak_rss.result")

    def run(self, command, cwd=None, stdin_text=None, env=None, accept=(0,)):
        """(seconds, peak resident KiB); fails unless the exit code is in `accept`."""
        os.sync()  # no run pays for the writes of the one before
        process = subprocess.run([self.path, self.result_file, *map(str, command)], cwd=cwd, env=env,
                                 input=(stdin_text or "").encode(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE)
        with open(self.result_file) as result:
            code, seconds, peak_kib = result.read().split()
        if process.returncode != 0 or int(code) not in accept:
            sys.exit("%s failed with exit code %s:\n%s" % (command, code, process.stderr.decode(errors="replace")))
        return float(seconds), int(peak_kib)


def files_of(tree):
    """Every file below `tree` (links followed, as the program's walk does),
    by "/" path."""
    found = {}
    for folder, folders, names in os.walk(tree, followlinks=True):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                found[os.path.relpath(path, tree)] = path
    return found


def same_content(a, b):
    if os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as left, open(b, "rb") as right:
        while True:
            block = left.read(1 << 20)
            if block != right.read(1 << 20):
                return False
            if not block:
                return True


def same_release(game, release):
    """True when `game` holds exactly the files of `release`, each with its
    content, names compared as Windows compares them: a file renamed only in
    letter case keeps its old name on a file system that tells case apart."""
    game_files = {path.lower(): full for path, full in files_of(game).items()}
    release_files = {path.lower(): full for path, full in files_of(release).items()}
    return game_files.keys() == release_files.keys() and all(
        same_content(full, release_files[path]) for path, full in game_files.items())


def classify(old, new):
    """The release's changes: (new files, changed files, removed files), as
    sorted "/" paths; identical files are in none."""
    old_files, new_files = files_of(old), files_of(new)
    added = sorted(set(new_files) - set(old_files))
    removed = sorted(set(old_files) - set(new_files))
    changed = sorted(path for path in set(old_files) & set(new_files)
                     if not same_content(old_files[path], new_files[path]))
    return added, changed, removed


def copy_files(paths, source, destination):
    for path in paths:
        os.makedirs(os.path.dirname(os.path.join(destination, path)), exist_ok=True)
        shutil.copyfile(os.path.join(source, path), os.path.join(destination, path))


def deflated_size(path):
    """What a "file" record's stream takes for this file: zlib at level 6."""
    with open(path, "rb") as source:
        return len(zlib.compress(source.read(), 6))


# Each peer's command that writes the delta `patch` turning `old` into `new`.
PEERS = {
    "bsdiff": lambda old, new, patch: ["bsdiff", old, new, patch],
    # -D: compressed files are compared as they are, as the others compare
    # them, not unpacked first (which also would not give back the same bytes).
    "xdelta3": lambda old, new, patch: ["xdelta3", "-e", "-9", "-D", "-f", "-s", old, new, patch],
    "zstd --patch-from": lambda old, new, patch: ["zstd", "-q", "-f", "-19", "--patch-from=" + old, new, "-o",
                                                  patch],
}


def measure_peer(runner, name, old, new, changed, work):
    """One peer on every changed file: the total of the smaller of its delta
    and the deflated whole file, the time of all its runs, its peak."""
    total, seconds, peak, deltas = 0, 0.0, 0, 0
    patch = os.path.join(work, "peer.patch")
    for path in changed:
        run_seconds, run_peak = runner.run(PEERS[name](os.path.join(old, path), os.path.join(new, path), patch))
        seconds += run_seconds
        peak = max(peak, run_peak)
        delta, whole = os.path.getsize(patch), deflated_size(os.path.join(new, path))
        deltas += delta < whole
        total += min(delta, whole)
    return {"changed_bytes": total, "seconds": seconds, "peak_kib": peak, "as_deltas": deltas}


class Game:
    """One game's two releases and the patches made between them."""

    def __init__(self, name, old, new, program, runner, work):
        self.name, self.old, self.new = name, old, new
        self.program, self.runner = program, runner
        self.work = os.path.join(work, name)
        os.makedirs(self.work)
        # An empty Wine prefix: no registered install folder can send the
        # files elsewhere, so the current folder, holding zanthe.exe, is
        # the game the patch finds.
        prefix = os.path.join(self.work, "empty-wine-prefix")
        os.makedirs(prefix)
        self.environment = dict(os.environ, WINEPREFIX=prefix)

    def carrier(self, name):
        patch = os.path.join(self.work, name)
        shutil.copyfile(self.program, patch)
        os.chmod(patch, 0o755)
        return patch

    def package_bytes(self, patch):
        return os.path.getsize(patch) - os.path.getsize(self.program)

    def pack(self, name, files_from):
        """-l of the folder `files_from`, made "src" of a folder of its own."""
        folder = os.path.join(self.work, name + "-pack")
        os.makedirs(folder)
        os.symlink(files_from, os.path.join(folder, "src"))
        patch = self.carrier(name)
        # Exit code 3: files that cannot be read (dangling links) are left out.
        seconds, peak = self.runner.run([self.program, "-l", patch], cwd=folder, env=self.environment,
                                        accept=(0, 3))
        return patch, {"package_bytes": self.package_bytes(patch), "seconds": seconds, "peak_kib": peak}

    def diff(self, workers, old=None, new=None, name="diff"):
        patch = self.carrier("%s-%d" % (name, workers))
        seconds, peak = self.runner.run([self.program, "--diff", old or self.old, new or self.new, patch],
                                        accept=(0, 3), env=dict(self.environment, QUORVANE_JOBS=str(workers)))
        check_patch(self.program, patch)
        return patch, {"package_bytes": self.package_bytes(patch), "seconds": seconds, "peak_kib": peak}

    def fresh_game(self, name, base=None):
        """A fresh copy of the old release (or of `base`), not timed, with the
        engine that marks a game folder."""
        base = base or self.old
        game = os.path.join(self.work, "game-" + name)
        # Links become the files they lead to, as the walk reads them; dangling
        # ones, which the walk cannot read, are left out.
        copy_files(list(files_of(base)), base, game)
        open(os.path.join(game, "zanthe.exe"), "wb").close()
        return game

    def apply(self, patch, name, base=None):
        """Applies `patch` to a fresh copy of the old release (or of `base`).
        Gives the folder, seconds and peak."""
        game = self.fresh_game(name, base)
        # A failed update (exit code 1) shows as a folder that is not the new release.
        seconds, peak = self.runner.run([patch], cwd=game, stdin_text="y\n", env=self.environment, accept=(0, 1))
        os.remove(os.path.join(game, "zanthe.exe"))
        return game, {"seconds": seconds, "peak_kib": peak}

    def floor(self, name):
        """The update's floor: the same changes made to a fresh copy of the old
        release by copying NEW's new and changed files over it, removing
        the files NEW lacks, and syncing, as the update's own durability
        asks. Gives the folder, seconds and peak."""
        game = self.fresh_game(name)
        lists = {key: os.path.join(self.work, "floor-%s.list" % key) for key in ("copied", "removed")}
        if not os.path.exists(lists["removed"]):  # the releases' changes, compared once for every run
            added, changed, removed = classify(self.old, self.new)
            for key, paths in (("copied", added + changed), ("removed", removed)):
                with open(lists[key], "w") as listing:
                    listing.writelines(path + "\n" for path in paths)
        script = ('cd "$1" && xargs -r -d "\\n" -a "$3" cp --parents -t "$2" && '
                  'cd "$2" && xargs -r -d "\\n" -a "$4" rm -f && sync')
        seconds, peak = self.runner.run(["sh", "-c", script, "floor", self.new, game, lists["copied"],
                                         lists["removed"]])
        os.remove(os.path.join(game, "zanthe.exe"))
        return game, {"seconds": seconds, "peak_kib": peak}


class WindowsTool:
    """The publisher's tool for Windows under Wine, in a prefix of its own
    that is made and started before any run is timed, so that a run's time
    is the tool's and Wine's start, not the prefix's creation."""

    def __init__(self, tool, runner, work):
        self.tool, self.runner = tool, runner
        self.environment = dict(os.environ, WINEPREFIX=os.path.join(work, "wine-prefix"), WINEDEBUG="-all",
                                WINEDLLOVERRIDES="mscoree,mshtml=")
        self.environment.pop("DISPLAY", None)
        subprocess.run(["wineboot", "-i"], env=self.environment, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        # A server that stays until close(): wineboot may have started it already.
        subprocess.run(["wineserver", "-p"], env=self.environment, check=False)
        subprocess.run(["wine", tool, "--version"], env=self.environment, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.environment, check=False)

    @staticmethod
    def windows_path(path):
        return "Z:" + os.path.abspath(path).replace("/", "\\")

    def diff(self, game, workers, native_patch):
        """--diff of the game's releases with `workers` workers: its figures,
        and whether the patch is the native one's, `native_patch`."""
        patch = game.carrier("diff-windows-%d" % workers)
        seconds, peak = self.runner.run(
            ["wine", self.tool, "--diff", *map(self.windows_path, (game.old, game.new, patch))],
            accept=(0, 3), env=dict(self.environment, QUORVANE_JOBS=str(workers)))
        with open(patch, "rb") as windows, open(native_patch, "rb") as native:
            same = blank_creation_times(windows.read()) == blank_creation_times(native.read())
        return {"package_bytes": game.package_bytes(patch), "seconds": seconds, "peak_kib": peak,
                "same_bytes_as_native": same}


def measure_game(name, program, runner, work, peers, windows_tool=None):
    old, new = (release_tree(name, version) for version in GAMES[name])
    game = Game(name, old, new, program, runner, work)
    added, changed, removed = classify(old, new)
    figures = {"files_old": len(files_of(old)), "files_new": len(files_of(new)), "new": len(added),
               "changed": len(changed), "removed": len(removed),
               "changed_old_bytes": sum(os.path.getsize(os.path.join(old, p)) for p in changed),
               "changed_new_bytes": sum(os.path.getsize(os.path.join(new, p)) for p in changed),
               "new_files_deflated": sum(deflated_size(os.path.join(new, p)) for p in added)}

    _, figures["whole_tree"] = game.pack("whole", new)
    changed_whole = os.path.join(game.work, "changed-whole")
    copy_files(added + changed, new, changed_whole)
    whole_patch, figures["changed_whole"] = game.pack("changed", changed_whole)

    diff_patch, figures["diff_1"] = game.diff(1)
    diff_2_patch, figures["diff_2"] = game.diff(2)
    if windows_tool:
        figures["windows_diff_1"] = windows_tool.diff(game, 1, diff_patch)
        figures["windows_diff_2"] = windows_tool.diff(game, 2, diff_2_patch)
    with open(diff_patch, "rb") as one, open(os.path.join(game.work, "diff-2"), "rb") as two:
        figures["diff_same_bytes_with_1_and_2_workers"] = one.read() == two.read()
    # The changed files alone, old and new, so that making the deltas is
    # timed on the files the peers work on.
    changed_old, changed_new = (os.path.join(game.work, "changed-" + side) for side in ("old", "new"))
    copy_files(changed, old, changed_old)
    copy_files(changed, new, changed_new)
    for workers in (1, 2):
        diff_changed, figures["diff_changed_%d" % workers] = game.diff(workers, changed_old, changed_new,
                                                                       "diff-changed")
    changed_only_whole, _ = game.pack("changed-only", changed_new)

    figures["peers"] = {peer: measure_peer(runner, peer, old, new, changed, game.work) for peer in peers}
    figures["zstd_tars"] = zstd_tars(runner, old, new, game.work)

    applied, figures["apply_diff"] = game.apply(diff_patch, "diff")
    figures["apply_diff_gives_new"] = same_release(applied, new)
    shutil.rmtree(applied)
    applied, figures["apply_floor"] = game.floor("floor")
    shutil.rmtree(applied)
    # The same changes as whole files; its removals are not in it.
    applied, figures["apply_changed_whole"] = game.apply(whole_patch, "changed-whole")
    shutil.rmtree(applied)
    # The changed files alone: their deltas against the same files whole,
    # with no new files or removals on either side.
    applied, figures["apply_diff_changed"] = game.apply(diff_changed, "diff-changed", changed_old)
    figures["apply_diff_changed_gives_new"] = same_release(applied, changed_new)
    shutil.rmtree(applied)
    applied, figures["apply_changed_only_whole"] = game.apply(changed_only_whole, "changed-only", changed_old)
    shutil.rmtree(applied)
    return figures


# ---- Moves ------------------------------------------------------------------

def best_delta(runner, old, new, work):
    """The smaller of bsdiff's and zstd's delta of `new` against `old`, and
    of the deflated whole file; with the seconds both took."""
    best, seconds = deflated_size(new), 0.0
    patch = os.path.join(work, "anchor.patch")
    for peer in ("bsdiff", "zstd --patch-from"):
        run_seconds, _ = runner.run(PEERS[peer](old, new, patch))
        seconds += run_seconds
        best = min(best, os.path.getsize(patch))
    return best, seconds


def content_index(tree):
    """{(size, CRC-32): [path]} of every file below `tree`."""
    index = {}
    for path, full in files_of(tree).items():
        with open(full, "rb") as source:
            index.setdefault((os.path.getsize(full), zlib.crc32(source.read())), []).append(path)
    return index


def per_file_anchor(runner, old, new, work):
    """What a per-file patch needs when it knows every move: a file that the
    old release holds anywhere byte for byte costs nothing, a file with the
    name of a file the release drops is the best of bsdiff and zstd against
    that namesake (or the file deflated), a changed file the best against
    its own old version, a new one deflated at zlib's level 6."""
    old_files, new_files = files_of(old), files_of(new)
    new_lower = {path.lower() for path in new_files}
    dropped = {}
    for path in old_files:
        if path.lower() not in new_lower:
            dropped.setdefault(os.path.basename(path).lower(), path)
    by_content = content_index(old)
    counts = {"moved": 0, "renamed": 0, "changed": 0, "new": 0}
    sizes = dict.fromkeys(counts, 0)
    seconds = 0.0
    for path, full in sorted(new_files.items()):
        if path in old_files and same_content(old_files[path], full):
            continue
        with open(full, "rb") as source:
            key = (os.path.getsize(full), zlib.crc32(source.read()))
        if any(same_content(old_files[other], full) for other in by_content.get(key, ())):
            kind, size = "moved", 0
        elif path in old_files:
            kind = "changed"
            size, took = best_delta(runner, old_files[path], full, work)
            seconds += took
        elif os.path.basename(path).lower() in dropped:
            kind = "renamed"
            size, took = best_delta(runner, old_files[dropped[os.path.basename(path).lower()]], full, work)
            seconds += took
        else:
            kind, size = "new", deflated_size(full)
        counts[kind] += 1
        sizes[kind] += size
    return {"counts": counts, "bytes": sizes, "total": sum(sizes.values()), "seconds": seconds}


def sorted_tar(tree, tar):
    subprocess.run(["tar", "--sort=name", "--owner=0", "--group=0", "--numeric-owner", "--mtime=@0", "-cf", tar,
                    "-C", tree, "."], check=True)


def zstd_tars(runner, old, new, work):
    """The tar-level figure an update patch is held to: zstd -19 --long=31
    --patch-from on tars of both releases, sorted so that equal trees give
    equal tars. Its bytes, seconds and peak; the tars are removed after."""
    old_tar, new_tar, tar_patch = (os.path.join(work, name) for name in ("old.tar", "new.tar", "tars.zst"))
    sorted_tar(old, old_tar)
    sorted_tar(new, new_tar)
    seconds, peak = runner.run(["zstd", "-q", "-f", "-19", "--long=31", "--patch-from=" + old_tar, new_tar, "-o",
                                tar_patch])
    for tar in (old_tar, new_tar):
        os.remove(tar)
    return {"bytes": os.path.getsize(tar_patch), "seconds": seconds, "peak_kib": peak}


def listed_deltas(program, patch, old, new):
    """(base, new file) of every delta of the patch, by its --list."""
    listing = subprocess.run([program, "--list", patch], check=True, capture_output=True, text=True).stdout
    pairs = []
    for line in listing.splitlines()[:-1]:
        fields = line.split("\t")
        if fields[4] == "delta":
            path = fields[0][2:].replace("\\", "/")
            base = fields[7][2:].replace("\\", "/") if len(fields) > 7 else path
            pairs.append((os.path.join(old, base), os.path.join(new, path)))
    return listing, pairs


def median_applies(game, patches, runs):
    """Each of `patches` ({key: (patch, the tree it gives or None)}) applied
    `runs` times, and the floor (key "apply_floor") made as often, in turn,
    each run to a fresh copy of the old release made right before it: the
    same cache state for every one. {key: median seconds, every run's
    seconds, the highest peak, and, for a patch with a tree, whether every
    run gave it}."""
    patches = dict(patches, apply_floor=(None, None))
    rows = {key: [] for key in patches}
    gives = {key: True for key, (_, tree) in patches.items() if tree}
    for _ in range(runs):
        for key, (patch, tree) in patches.items():
            applied, row = game.apply(patch, key) if patch else game.floor(key)
            if tree:
                gives[key] = gives[key] and same_release(applied, tree)
            shutil.rmtree(applied)
            rows[key].append(row)
    figures = {key: {"seconds": statistics.median(row["seconds"] for row in runs_of),
                     "runs": [row["seconds"] for row in runs_of],
                     "peak_kib": max(row["peak_kib"] for row in runs_of)} for key, runs_of in rows.items()}
    for key, gave in gives.items():
        figures[key]["gives_new"] = gave
    return figures


def measure_moves(name, program, runner, work, apply_runs):
    old, new = (release_tree(name, version) for version in MOVES[name])
    game = Game(name + "-moves", old, new, program, runner, work)
    # Records carry last-access times, which the first read of a file moves
    # (the unpacked files' are older than their last writes): read once
    # first, the files give every run the same times.
    for tree in (old, new):
        for full in files_of(tree).values():
            with open(full, "rb") as source:
                source.read()
    figures = {}
    diff_patch, figures["diff_1"] = game.diff(1)
    _, figures["diff_2"] = game.diff(2)
    with open(diff_patch, "rb") as one, open(os.path.join(game.work, "diff-2"), "rb") as two:
        figures["diff_same_bytes_with_1_and_2_workers"] = one.read() == two.read()
    listing, pairs = listed_deltas(program, diff_patch, old, new)
    kinds = [line.split("\t")[4] for line in listing.splitlines()[:-1]]
    figures["records"] = {kind: kinds.count(kind) for kind in sorted(set(kinds))}
    compressed = sum(int(line.split("\t")[2]) for line in listing.splitlines()[:-1] if line.split("\t")[2] != "-")
    figures["heads"] = figures["diff_1"]["package_bytes"] - compressed
    # bsdiff on every pair that the patch holds as a delta: the time that
    # making the patch, its base search included, is held to.
    figures["bsdiff_on_the_deltas_pairs"] = {"pairs": len(pairs), "seconds": sum(
        runner.run(PEERS["bsdiff"](base, path, os.path.join(game.work, "pair.patch")))[0] for base, path in pairs)}
    figures["anchor"] = per_file_anchor(runner, old, new, game.work)
    figures["zstd_tars"] = zstd_tars(runner, old, new, game.work)
    added, changed, _ = classify(old, new)
    changed_whole = os.path.join(game.work, "changed-whole")
    copy_files(added + changed, new, changed_whole)
    whole_patch, figures["changed_whole"] = game.pack("changed", changed_whole)
    # The whole-file patch removes nothing, so it does not give NEW: only
    # --diff's is checked.
    figures.update(median_applies(game, {"apply_diff": (diff_patch, new), "apply_changed_whole": (whole_patch, None)},
                                  apply_runs))
    figures["apply_diff_gives_new"] = figures["apply_diff"]["gives_new"]
    return figures


def measure_series(name, program, runner, work, apply_runs):
    """The series' two older releases' own patches to the newest and one
    patch from both, made in the same run; each older release updated by
    its own patch and by the one from both (the median of `apply_runs`)."""
    first, second, newest = (release_tree(name, version) for version in SERIES[name])
    game = Game(name + "-series", first, newest, program, runner, work)
    figures = {"whole": game.pack("whole", newest)[1], "tree_bytes": sum(
        os.path.getsize(path) for path in files_of(newest).values())}
    patches = {}
    for key, olds in (("from_first", [first]), ("from_second", [second]), ("from_both", [first, second])):
        patch = game.carrier(key)
        seconds, peak = runner.run([program, "--diff", *olds, newest, patch], accept=(0, 3))
        check_patch(program, patch)
        patches[key] = patch
        figures[key] = {"package_bytes": game.package_bytes(patch), "seconds": seconds, "peak_kib": peak}
    for base_key, base in (("first", first), ("second", second)):
        rows = {}
        for _ in range(apply_runs):
            for key in ("from_" + base_key, "from_both"):
                applied, row = game.apply(patches[key], key, base)
                row["gives_new"] = same_release(applied, newest)
                shutil.rmtree(applied)
                rows.setdefault(key, []).append(row)
        figures["apply_" + base_key] = {key: {"seconds": statistics.median(r["seconds"] for r in runs_of),
                                              "runs": [r["seconds"] for r in runs_of],
                                              "peak_kib": max(r["peak_kib"] for r in runs_of),
                                              "gives_new": all(r["gives_new"] for r in runs_of)}
                                        for key, runs_of in rows.items()}
    return figures


def report_series(name, f):
    first, second, newest = SERIES[name]
    both, one, two = f["from_both"], f["from_first"], f["from_second"]
    print("%s %s, %s -> %s (%.1f MB of files; the whole release %.1f MB packed):" % (
        name, first, second, newest, f["tree_bytes"] / 1e6, f["whole"]["package_bytes"] / 1e6))
    for label, row in (("from %s" % first, one), ("from %s" % second, two), ("from both", both)):
        print("    %-22s %12d bytes  made in %6.2f s, peak %7.1f MiB" % (
            label, row["package_bytes"], row["seconds"], row["peak_kib"] / 1024))
    print("    from both / (from %s + from %s): %.3fx" % (
        first, second, both["package_bytes"] / (one["package_bytes"] + two["package_bytes"])))
    for base_key, version in (("first", first), ("second", second)):
        rows = f["apply_" + base_key]
        own, shared = rows["from_" + base_key], rows["from_both"]
        print("    applied to %-10s own patch %6.2f s, from both %6.2f s (%.2fx), peak %.1f MiB; gives %s: %s" % (
            version, own["seconds"], shared["seconds"], shared["seconds"] / own["seconds"],
            shared["peak_kib"] / 1024, newest, own["gives_new"] and shared["gives_new"]))


def report_moves(name, f):
    mb = lambda count: "%.2f MB" % (count / 1e6)
    anchor = f["anchor"]
    print("\n== %s, moves: --diff's records %s" % (name, f["records"]))
    print("%-46s %12s %9s %10s" % ("", "size", "time", "peak"))
    for label, row in (("--diff, 1 worker", f["diff_1"]), ("--diff, 2 workers", f["diff_2"])):
        print("%-46s %12s %8.2fs %7d KiB" % (label, mb(row["package_bytes"]), row["seconds"], row["peak_kib"]))
    print("%-46s %12s %8.2fs" % ("per-file anchor (moved free, bsdiff|zstd)", mb(anchor["total"]), anchor["seconds"]))
    print("        %s" % ", ".join("%s %d: %s" % (kind, anchor["counts"][kind], mb(anchor["bytes"][kind]))
                                   for kind in anchor["counts"]))
    print("%-46s %12s %8.2fs %7d KiB" % ("zstd -19 --long=31 --patch-from, sorted tars", mb(f["zstd_tars"]["bytes"]),
                                        f["zstd_tars"]["seconds"], f["zstd_tars"]["peak_kib"]))
    print("%-46s %12s %8.2fs %7d KiB" % ("-l, the new and changed files whole", mb(f["changed_whole"]["package_bytes"]),
                                        f["changed_whole"]["seconds"], f["changed_whole"]["peak_kib"]))
    print("targets: size %.3fx the anchor plus heads (%s of heads; at most 1.1), %.3fx the tars' zstd (at most "
          "1.0); making %.2fx "
          "bsdiff on the %d pairs held as deltas (%.2fs; at most 1)" % (
              f["diff_1"]["package_bytes"] / (anchor["total"] + f["heads"]), mb(f["heads"]),
              f["diff_1"]["package_bytes"] / f["zstd_tars"]["bytes"],
              f["diff_2"]["seconds"] / max(f["bsdiff_on_the_deltas_pairs"]["seconds"], 1e-9),
              f["bsdiff_on_the_deltas_pairs"]["pairs"], f["bsdiff_on_the_deltas_pairs"]["seconds"]))
    runs = lambda row: ", ".join("%.2f" % seconds for seconds in row["runs"])
    print("apply --diff's patch: %.2fs (median of %s), %d KiB, gives the new release: %s; the new and changed files "
          "whole: %.2fs (median of %s), %d KiB; %.2fx (at most 1)" % (
              f["apply_diff"]["seconds"], runs(f["apply_diff"]), f["apply_diff"]["peak_kib"], f["apply_diff_gives_new"],
              f["apply_changed_whole"]["seconds"], runs(f["apply_changed_whole"]), f["apply_changed_whole"]["peak_kib"],
              f["apply_diff"]["seconds"] / f["apply_changed_whole"]["seconds"]))
    print("        the floor (cp NEW's new and changed files, rm the removed ones, sync): %.2fs (median of %s); "
          "--diff's patch %.2fx the floor (at most 1.0)" % (
              f["apply_floor"]["seconds"], runs(f["apply_floor"]), f["apply_diff"]["seconds"] / f["apply_floor"]["seconds"]))
    print("        --diff with 2 workers %.2fx as fast as with 1; same bytes: %s" % (
        f["diff_1"]["seconds"] / f["diff_2"]["seconds"], f["diff_same_bytes_with_1_and_2_workers"]))


def report(name, f):
    mb = lambda count: "%.2f MB" % (count / 1e6)
    print("\n== %s: %d -> %d files: %d new, %d changed (%s -> %s), %d removed" % (
        name, f["files_old"], f["files_new"], f["new"], f["changed"], mb(f["changed_old_bytes"]),
        mb(f["changed_new_bytes"]), f["removed"]))
    print("%-40s %12s %9s %10s" % ("patch", "size", "time", "peak"))
    rows = [("-l, the whole new tree", f["whole_tree"]),
            ("-l, the new and changed files whole", f["changed_whole"]),
            ("--diff, 1 worker", f["diff_1"]), ("--diff, 2 workers", f["diff_2"]),
            ("--diff, changed files only, 1 worker", f["diff_changed_1"]),
            ("--diff, changed files only, 2 workers", f["diff_changed_2"])]
    rows += [("Windows tool --diff, %d worker%s" % (n, "s" * (n > 1)), f["windows_diff_%d" % n])
             for n in (1, 2) if "windows_diff_%d" % n in f]
    for label, row in rows:
        print("%-40s %12s %8.2fs %7d KiB" % (label, mb(row["package_bytes"]), row["seconds"], row["peak_kib"]))
    for peer, row in f["peers"].items():
        total = row["changed_bytes"] + f["new_files_deflated"]
        print("%-40s %12s %8.2fs %7d KiB  (changed files %s, %d as deltas)" % (
            peer + ", per file + new files", mb(total), row["seconds"], row["peak_kib"],
            mb(row["changed_bytes"]), row["as_deltas"]))
    print("apply --diff's patch: %.2fs, %d KiB, gives the new release: %s" % (
        f["apply_diff"]["seconds"], f["apply_diff"]["peak_kib"], f["apply_diff_gives_new"]))
    print("apply the new and changed files whole: %.2fs, %d KiB" % (
        f["apply_changed_whole"]["seconds"], f["apply_changed_whole"]["peak_kib"]))
    print("the floor, cp NEW's new and changed files, rm the removed ones, sync: %.2fs; --diff's patch %.2fx it "
          "(at most 1.0)" % (f["apply_floor"]["seconds"], f["apply_diff"]["seconds"] / f["apply_floor"]["seconds"]))
    print("%-40s %12s %8.2fs %7d KiB" % ("zstd -19 --long=31 --patch-from, tars", mb(f["zstd_tars"]["bytes"]),
                                         f["zstd_tars"]["seconds"], f["zstd_tars"]["peak_kib"]))
    print("targets: size %.3fx the tars' zstd (at most 1.0; a small hotfix at most 0.5)" % (
        f["diff_1"]["package_bytes"] / f["zstd_tars"]["bytes"]), end="")
    if f["peers"]:
        best_peer, best = min(((p, r["changed_bytes"] + f["new_files_deflated"]) for p, r in f["peers"].items()),
                              key=lambda pair: pair[1])
        print(", %.3fx the best per-file peer (%s, %s; at most 1.1)" % (
            f["diff_1"]["package_bytes"] / best, best_peer, mb(best)), end="")
        if "bsdiff" in f["peers"]:
            print(", making the changed files' deltas %.2fx bsdiff's time (at most 1)" % (
                f["diff_changed_2"]["seconds"] / f["peers"]["bsdiff"]["seconds"]), end="")
        print()
    print("apply --diff's patch of the changed files alone: %.2fs, %d KiB, gives them: %s; the same files whole: "
          "%.2fs, %d KiB" % (f["apply_diff_changed"]["seconds"], f["apply_diff_changed"]["peak_kib"],
                             f["apply_diff_changed_gives_new"], f["apply_changed_only_whole"]["seconds"],
                             f["apply_changed_only_whole"]["peak_kib"]))
    print("        applying %d KiB (within 4 MiB plus the paths), %.2fx applying the files whole (at most 1; "
          "the changed files alone %.2fx)" % (
              f["apply_diff"]["peak_kib"], f["apply_diff"]["seconds"] / f["apply_changed_whole"]["seconds"],
              f["apply_diff_changed"]["seconds"] / f["apply_changed_only_whole"]["seconds"]))
    print("        --diff with 2 workers %.2fx as fast as with 1 (changed files only %.2fx); same bytes: %s" % (
        f["diff_1"]["seconds"] / f["diff_2"]["seconds"],
        f["diff_changed_1"]["seconds"] / f["diff_changed_2"]["seconds"], f["diff_same_bytes_with_1_and_2_workers"]))
    for n in (1, 2):
        if "windows_diff_%d" % n in f:
            row = f["windows_diff_%d" % n]
            print("        the Windows tool under Wine, %d worker%s: %.2fx the native tool's time; the same patch "
                  "(creation times aside): %s" % (n, "s" * (n > 1), row["seconds"] / f["diff_%d" % n]["seconds"],
                                                  row["same_bytes_as_native"]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--game", choices=sorted(set(GAMES) | set(MOVES) | set(SERIES)), action="append",
                        help="measure only this game (may be given twice)")
    parser.add_argument("--moves", action="store_true",
                        help="measure the moves pairs: --diff against a per-file patch that knows every move and "
                             "zstd on sorted tars")
    parser.add_argument("--series", action="store_true",
                        help="measure the series of three releases: one patch from the two older against each "
                             "one's own patch")
    parser.add_argument("--apply-runs", type=int, default=3,
                        help="with --moves or --series: how many times each patch is applied, for the median "
                             "(default: %(default)s)")
    parser.add_argument("--fetch-only", action="store_true", help="fetch and unpack, measure nothing")
    parser.add_argument("--peer", choices=sorted(PEERS), action="append",
                        help="measure only this peer (may be given more than once; default: all)")
    parser.add_argument("--program", default=DEFAULT_PROGRAM, help="the native program (default: %(default)s)")
    parser.add_argument("--windows-tool", default=None,
                        help="the publisher's tool for Windows, whose --diff is run under Wine beside the native "
                             "tool's (not with --moves)")
    parser.add_argument("--work", default=None, help="scratch folder (default: a new one in the system's temp)")
    parser.add_argument("--results", default=None,
                        help="default: build/delta-benchmark-results.json, or -moves-results.json with --moves")
    args = parser.parse_args()
    pairs = SERIES if args.series else MOVES if args.moves else GAMES
    games = [game for game in args.game or sorted(pairs) if game in pairs]
    if args.fetch_only:
        for game in games:
            print(*(release_tree(game, version) for version in pairs[game]))
        return
    program = os.path.abspath(args.program)
    if not os.path.exists(program):
        sys.exit("build the native program first: scripts/build.sh")
    peers = [] if args.series else args.peer or list(PEERS)
    for peer in peers:
        if shutil.which(PEERS[peer]("o", "n", "p")[0]) is None:
            sys.exit("%s is missing: apt-get install bsdiff xdelta3 zstd" % peer)
    results = {}
    with tempfile.TemporaryDirectory(prefix="quorvane-delta-bench-", dir=args.work) as work:
        runner = Runner(work)
        windows_tool = WindowsTool(os.path.abspath(args.windows_tool), runner, work) if args.windows_tool else None
        try:
            for game in games:
                if args.series:
                    results[game] = measure_series(game, program, runner, work, args.apply_runs)
                    report_series(game, results[game])
                elif args.moves:
                    results[game] = measure_moves(game, program, runner, work, args.apply_runs)
                    report_moves(game, results[game])
                else:
                    results[game] = measure_game(game, program, runner, work, peers, windows_tool)
                    report(game, results[game])
        finally:
            if windows_tool:
                windows_tool.close()
    args.results = args.results or os.path.join(
        ROOT, "build", "delta-benchmark-%sresults.json" % ("series-" if args.series else "moves-" if args.moves else ""))
    os.makedirs(os.path.dirname(args.results), exist_ok=True)
    with open(args.results, "w") as out:
        json.dump(results, out, indent=2)
    print("results written to", args.results)


if __name__ == "__main__":
    main()
