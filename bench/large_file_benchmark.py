#!/usr/bin/env python3
"""Large files, in pairs: the native program's --diff of each pair and its
update, against xdelta3 (-9 -B 2147483648) on the same pair (and rdiff on
the hotfix), with `cp NEW && sync` as the floor for applying; the
making of a patch whose large file travels whole (its delta does not pay);
then how making the patch scales with the archive's size (1, 2 and 4 GiB).

The archive is real game data: public.zip of Debian's 0ad-data (bookworm),
3.26 GB, 36,051 stored entries. The pairs (--pairs picks some):
- hotfix: as a point release makes one: 40 entries edited (bytes changed,
  half of them also grown), 5 added and 3 dropped; every other entry kept
  byte for byte, but shifted, and the central directory written anew;
- moved: one entry in twenty moved elsewhere within the archive;
- small-edits: 2,000 entries with 1 to 8 bytes changed in place;
- retooled: the archive as another tool writes it: entries in the order of
  their names, each local header with an extra field aligning its data;
- releases: the game's archive of bullseye (0.0.23.1, 2.06 GB) to that of
  bookworm (0.0.26, 3.26 GB), much of it new;
- vocabulary: two generated texts of 512 MiB, words drawn from one
  vocabulary: they share every word but no long run.
The pairs for the scaling are cut from the hotfix's two files (the first 1
or 2 GiB of each) or, for 4 GiB, each followed by its own first 0.74 GiB
again.

Not a test, and CI does not run it: it downloads 2.3 GB from Debian's
archive the first time and needs about 30 GB of disk in build/. Run it from
the repository after scripts/build.sh, as root (apt-get fetches the package):

    apt-get install xdelta3 rdiff           # the peers
    python3 bench/large_file_benchmark.py
    python3 bench/large_file_benchmark.py --skip-scaling
    python3 bench/large_file_benchmark.py --skip-scaling --pairs hotfix,vocabulary

The package is fetched as bench/delta_benchmark.py fetches its own, with
apt's options pointing at a source list and a state folder of that
benchmark (build/delta-bench/apt), so the machine's sources are never
changed. Every command runs under peak_rss (see
benchmark.py) after a sync, with the files in the page cache as the runs
before left them: the same cache state for every tool. Each apply, the
copy's too, ends with its data on the disk: the program writes through
before it reports the update done, and the peers are followed by sync.
Each command's CPU time (user and system) is reported beside its time,
and each pair as soon as it ends (results.json too).
"""
import argparse
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import zlib

from benchmark import Launcher
from delta_benchmark import apt_options, check_patch, prepare_apt

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_PROGRAM = os.path.join(ROOT, "build", "native", "quorvane-update")
CACHE = os.path.join(ROOT, "build", "large-bench")
PACKAGE = "0ad-data"
MEMBER = "./usr/share/games/0ad/mods/public/public.zip"
# The game's two releases: 0.0.23.1 (2.06 GB archive) and 0.0.26 (3.26 GB).
OLD_RELEASE, NEW_RELEASE = "bullseye", "bookworm"
# The pairs measured: shapes of a rewrite of bookworm's archive, the two
# releases, and two generated texts that share little.
PAIRS = ("hotfix", "moved", "small-edits", "retooled", "releases", "vocabulary")
VOCABULARY_BYTES = 512 << 20
GIB = 1 << 30
# The size of the random file whose delta against unrelated random bytes
# does not pay: the search finds nothing in it, at about a second a MiB.
WHOLE_BYTES = 128 << 20


# ---- Fetching ----------------------------------------------------------------

def base_archive():
    """The game's archive of bookworm, the base of every shape."""
    return release_archive(NEW_RELEASE)


def release_archive(suite):
    """The game's archive in `suite`, fetched and taken out of its package once."""
    archive = os.path.join(CACHE, "public.zip" if suite == NEW_RELEASE else "public-%s.zip" % suite)
    if os.path.exists(archive):
        return archive
    prepare_apt()
    debs = os.path.join(CACHE, "debs" if suite == NEW_RELEASE else "debs-" + suite)
    os.makedirs(debs, exist_ok=True)
    subprocess.run(["apt-get", *apt_options(), "-qq", "download", "%s/%s" % (PACKAGE, suite)], cwd=debs, check=True)
    deb = os.path.join(debs, sorted(name for name in os.listdir(debs) if name.startswith(PACKAGE + "_"))[-1])
    with open(archive + ".partial", "wb") as out:
        tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
        subprocess.run(["tar", "-xO", MEMBER], stdin=tar.stdout, stdout=out, check=True)
        if tar.wait() != 0:
            sys.exit("dpkg-deb cannot read " + deb)
    os.rename(archive + ".partial", archive)
    return archive


# ---- The hotfix ----------------------------------------------------------------

LOCAL = struct.Struct("<IHHHHHIIIHH")           # a local header before its name
CENTRAL = struct.Struct("<IHHHHHHIIIHHHHHII")   # a central header before its name
EOCD = struct.Struct("<IHHHHIIH")


class Entry:
    """A stored entry: its central header and name, and where its data is:
    a stretch of the old archive, or bytes of its own."""

    def __init__(self, central, name, data_at=None, size=0, data=None):
        self.central, self.name, self.data_at, self.size, self.data = central, name, data_at, size, data


def read_entries(stream):
    """The entries of a stored zip without zip64, in the order of their data."""
    stream.seek(-EOCD.size, os.SEEK_END)
    _, _, _, _, count, directory_size, directory_at, _ = EOCD.unpack(stream.read(EOCD.size))
    stream.seek(directory_at)
    directory = stream.read(directory_size)
    entries, at = [], 0
    for _ in range(count):
        fields = list(CENTRAL.unpack_from(directory, at))
        name_length, extra_length, comment_length = fields[10:13]
        name = directory[at + CENTRAL.size:at + CENTRAL.size + name_length]
        entries.append((fields, name))
        at += CENTRAL.size + name_length + extra_length + comment_length
    located = []
    for fields, name in entries:
        stream.seek(fields[16])
        local = LOCAL.unpack(stream.read(LOCAL.size))
        located.append(Entry(fields, name, fields[16] + LOCAL.size + local[9] + local[10], fields[8]))
    return sorted(located, key=lambda entry: entry.data_at)


def hotfixed(old, entries, seed=23):
    """The entries of the hotfix: 40 edited, 5 added, 3 dropped."""
    rng = random.Random(seed)
    candidates = [i for i, entry in enumerate(entries) if entry.size >= 4096]
    chosen = rng.sample(candidates, 43)
    dropped, edited = set(chosen[:3]), chosen[3:]
    result = []
    for i, entry in enumerate(entries):
        if i in dropped:
            continue
        if i in edited:
            old.seek(entry.data_at)
            data = bytearray(old.read(entry.size))
            start = rng.randrange(len(data) - 2048)
            for at in rng.sample(range(start, start + 2048), 200):
                data[at] = rng.randrange(256)
            if edited.index(i) % 2 == 0:
                data[start:start] = rng.randbytes(rng.randrange(100, 20000))
            entry = Entry(list(entry.central), entry.name, data=bytes(data))
        result.append(entry)
        if i % (len(entries) // 5) == len(entries) // 10:
            name = b"art/textures/hotfix/added_%d.dds" % len(result)
            result.append(Entry(list(entry.central), name, data=rng.randbytes(rng.randrange(20000, 2000000))))
    return result


def moved(entries, seed=29):
    """Entries moved within the archive, as a release that regroups its
    files writes them: one in twenty taken out and put back elsewhere,
    every byte of theirs kept."""
    rng = random.Random(seed)
    result = list(entries)
    for entry in rng.sample(entries, len(entries) // 20):
        result.remove(entry)
        result.insert(rng.randrange(len(result) + 1), entry)
    return result


def small_edits(old, entries, seed=31):
    """Many small edits: 2,000 entries with a few bytes changed in place
    (a version number, a value in a table), none grown or moved."""
    rng = random.Random(seed)
    chosen = set(rng.sample(range(len(entries)), 2000))
    result = []
    for i, entry in enumerate(entries):
        if i in chosen and entry.size >= 16:
            old.seek(entry.data_at)
            data = bytearray(old.read(entry.size))
            for at in rng.sample(range(len(data)), rng.randrange(1, 9)):
                data[at] = rng.randrange(256)
            entry = Entry(list(entry.central), entry.name, data=bytes(data))
        result.append(entry)
    return result


def retooled(entries):
    """The archive as another tool writes it: entries in the order of their
    names, each local header with an extra field that aligns the data to
    four bytes (as zipalign does), the same data."""
    return sorted(entries, key=lambda entry: entry.name)


def write_archive(old, entries, path, align=0):
    """A stored zip of `entries`, data copied from `old` where it stands
    there; central headers keep every field but offsets, sizes and CRCs.
    With `align`, each local header's extra field pads the data to a
    multiple of it."""
    directory = bytearray()
    with open(path, "wb") as out:
        for entry in entries:
            fields = list(entry.central)
            if entry.data is not None:
                fields[7], fields[8], fields[9] = zlib.crc32(entry.data), len(entry.data), len(entry.data)
            fields[10], fields[11], fields[12] = len(entry.name), 0, 0
            fields[16] = out.tell()
            extra = b""
            if align:
                data_at = out.tell() + LOCAL.size + len(entry.name) + 6
                extra = struct.pack("<HHH", 0xD935, 2 + (-data_at) % align, align) + bytes((-data_at) % align)
            out.write(LOCAL.pack(0x04034B50, fields[2], fields[3], fields[4], fields[5], fields[6], fields[7],
                                 fields[8], fields[9], len(entry.name), len(extra)) + entry.name + extra)
            if entry.data is not None:
                out.write(entry.data)
            else:
                copy_range(old, entry.data_at, entry.size, out)
            directory += CENTRAL.pack(*fields) + entry.name
        directory_at = out.tell()
        out.write(directory)
        out.write(EOCD.pack(0x06054B50, 0, 0, len(entries), len(entries), len(directory), directory_at, 0))


def copy_range(source, at, size, out):
    source.seek(at)
    while size > 0:
        chunk = source.read(min(size, 16 << 20))
        out.write(chunk)
        size -= len(chunk)


def sized(path, size, result):
    """`path` cut to `size` bytes, or followed by its own start up to it."""
    with open(path, "rb") as source, open(result, "wb") as out:
        whole = os.path.getsize(path)
        copy_range(source, 0, min(size, whole), out)
        if size > whole:
            copy_range(source, 0, size - whole, out)


# ---- Measuring -------------------------------------------------------------------

def random_file(path, size):
    with open(path, "wb") as out:
        for _ in range(size // (1 << 20)):
            out.write(os.urandom(1 << 20))


def vocabulary_text(path, size, seed):
    """Text of words drawn at random from one vocabulary of 20,000: two such
    files share every word and many pairs of words, but no long run."""
    vocabulary_rng = random.Random(5)
    letters = "abcdefghijklmnopqrstuvwxyz"
    vocabulary = ["".join(vocabulary_rng.choice(letters) for _ in range(vocabulary_rng.randrange(2, 12)))
                  for _ in range(20000)]
    weights = [1.0 / (rank + 1) for rank in range(len(vocabulary))]  # as words are used: a few often
    rng = random.Random(seed)
    written = 0
    with open(path, "wb") as out:
        while written < size:
            chunk = (" ".join(rng.choices(vocabulary, weights, k=1 << 18)) + "\n").encode()[:size - written]
            out.write(chunk)
            written += len(chunk)


def same_bytes(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


class Bench:
    def __init__(self, program, work):
        self.program, self.work = program, work
        self.launcher = Launcher(work)
        # An empty Wine prefix: no registered install folder can send the
        # files elsewhere, so the current folder, holding zanthe.exe, is the
        # game the patch finds.
        prefix = os.path.join(work, "empty-wine-prefix")
        os.makedirs(prefix, exist_ok=True)
        self.environment = dict(os.environ, WINEPREFIX=prefix)

    def run(self, command, cwd=None, stdin_text=None):
        """(seconds, peak KiB, CPU seconds): on a machine that other work
        keeps busy, the CPU time compares the tools where the time cannot."""
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        seconds, peak = self.launcher.run([str(word) for word in command], cwd or self.work, stdin_text,
                                          self.environment)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        return seconds, peak, after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime

    def figures(self, measured, size=None):
        seconds, peak, cpu = measured
        row = {"seconds": seconds, "peak_kib": peak, "cpu_seconds": cpu}
        if size is not None:
            row["bytes"] = size
        return row

    def ours_make(self, old, new, name):
        """--diff of two folders that hold one archive each (hard links)."""
        folders = []
        for side, path in (("old", old), ("new", new)):
            folder = os.path.join(self.work, "%s-%s" % (name, side))
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
            os.link(path, os.path.join(folder, "public.zip"))
            folders.append(folder)
        patch = os.path.join(self.work, name + ".patch")
        shutil.copyfile(self.program, patch)
        os.chmod(patch, 0o755)
        made = self.run([self.program, "--diff", folders[0], folders[1], patch])
        check_patch(self.program, patch)
        for folder in folders:
            shutil.rmtree(folder)
        return patch, self.figures(made, os.path.getsize(patch) - os.path.getsize(self.program))

    def ours_apply(self, old, new, patch):
        game = os.path.join(self.work, "game")
        shutil.rmtree(game, ignore_errors=True)
        os.makedirs(game)
        shutil.copyfile(old, os.path.join(game, "public.zip"))
        open(os.path.join(game, "zanthe.exe"), "wb").close()
        row = self.figures(self.run([patch], cwd=game, stdin_text="y\n"))
        row["gives_new"] = same_bytes(os.path.join(game, "public.zip"), new)
        shutil.rmtree(game)
        return row

    def peer(self, make, apply, old, new, patch):
        made = self.figures(self.run(make), os.path.getsize(patch))
        output = os.path.join(self.work, "peer-output")
        applied = self.figures(self.run(["sh", "-c", apply + " && sync"]))
        applied["gives_new"] = same_bytes(output, new)
        os.remove(output)
        return made, applied


def shaped(name, make):
    """The file `name` of one shape, made once."""
    path = os.path.join(CACHE, name)
    if not os.path.exists(path):
        make(path + ".partial")
        os.rename(path + ".partial", path)
    return path


def pairs(selected):
    """The pairs measured, by name: (old, new)."""
    base = base_archive()

    def rewritten(shape, align=0):
        def make(path):
            with open(base, "rb") as old:
                write_archive(old, shape(old, read_entries(old)), path, align)
        return make

    def vocabulary(seed):
        return lambda path: vocabulary_text(path, VOCABULARY_BYTES, seed)

    makers = {
        "hotfix": lambda: (base, shaped("hotfix.zip", rewritten(hotfixed))),
        "moved": lambda: (base, shaped("moved.zip", rewritten(lambda old, entries: moved(entries)))),
        "small-edits": lambda: (base, shaped("small-edits.zip", rewritten(small_edits))),
        "retooled": lambda: (base, shaped("retooled.zip", rewritten(lambda old, entries: retooled(entries), 4))),
        "releases": lambda: (release_archive(OLD_RELEASE), base),
        "vocabulary": lambda: (shaped("vocabulary-old.txt", vocabulary(1)),
                               shaped("vocabulary-new.txt", vocabulary(2))),
    }
    return [(name, *makers[name]()) for name in selected]


def measure(program, work, selected, scaling):
    bench = Bench(program, work)
    results = {"pairs": {}}
    output = os.path.join(work, "peer-output")
    for name, old, new in pairs(selected):
        row = {"old_bytes": os.path.getsize(old), "new_bytes": os.path.getsize(new)}
        patch, row["ours_make"] = bench.ours_make(old, new, "ours")
        row["ours_apply"] = bench.ours_apply(old, new, patch)
        os.remove(patch)
        xdelta = os.path.join(work, "xdelta3.patch")
        row["xdelta3_make"], row["xdelta3_apply"] = bench.peer(
            ["xdelta3", "-e", "-9", "-B", "2147483648", "-f", "-s", old, new, xdelta],
            "xdelta3 -d -f -s '%s' '%s' '%s'" % (old, xdelta, output), old, new, xdelta)
        os.remove(xdelta)
        if name == "hotfix":
            signature, rdiff = os.path.join(work, "rdiff.signature"), os.path.join(work, "rdiff.patch")
            row["rdiff_make"], row["rdiff_apply"] = bench.peer(
                ["sh", "-c", "rdiff signature '%s' '%s' && rdiff delta '%s' '%s' '%s'" % (old, signature, signature,
                                                                                         new, rdiff)],
                "rdiff patch '%s' '%s' '%s'" % (old, rdiff, output), old, new, rdiff)
            os.remove(signature)
            os.remove(rdiff)
        row["copy"] = bench.figures(bench.run(["sh", "-c", "cp '%s' '%s' && sync" % (new, output)]))
        os.remove(output)
        results["pairs"][name] = row
        # Each pair is reported as it ends: the releases alone take most
        # of an hour, and a run stopped later still leaves these figures.
        report_pair(name, row)
        save(results)

    # Its delta tried and dropped, the file travels whole: the record must
    # not wait whole in memory on its way into the patch.
    old_random, new_random = (os.path.join(work, "%s-random" % side) for side in ("old", "new"))
    random_file(old_random, WHOLE_BYTES)
    random_file(new_random, WHOLE_BYTES)
    patch, results["ours_make_whole"] = bench.ours_make(old_random, new_random, "whole")
    results["ours_make_whole"]["file_bytes"] = WHOLE_BYTES
    for path in (patch, old_random, new_random):
        os.remove(path)

    results["scaling"] = {}
    _, base, new = pairs(["hotfix"])[0]
    for gib in (scaling or ()):
        old_sized, new_sized = (os.path.join(work, "%s-%d.zip" % (side, gib)) for side in ("old", "new"))
        sized(base, gib * GIB, old_sized)
        sized(new, gib * GIB, new_sized)
        patch, results["scaling"][gib] = bench.ours_make(old_sized, new_sized, "scale-%d" % gib)
        for path in (patch, old_sized, new_sized):
            os.remove(path)
    return results


def mb(count):
    return "%.1f MB" % (count / 1e6) if count >= 1e6 else "%.1f KB" % (count / 1e3)


def save(results):
    with open(os.path.join(CACHE, "results.json"), "w") as out:
        json.dump(results, out, indent=1)


def report_pair(name, row):
    print("%s: old %s, new %s" % (name, mb(row["old_bytes"]), mb(row["new_bytes"])))
    print("  %-22s %12s %10s %10s %12s %10s %10s %12s %s" % ("", "patch", "make", "make CPU", "make peak", "apply",
                                                              "apply CPU", "apply peak", "gives NEW"))
    for label, key in (("quorvane --diff", "ours"), ("xdelta3 -9 -B 2 GiB", "xdelta3"), ("rdiff", "rdiff")):
        if key + "_make" not in row:
            continue
        made, applied = row[key + "_make"], row[key + "_apply"]
        print("  %-22s %12s %9.1fs %9.1fs %8d MiB %9.1fs %9.1fs %8d KiB %s" % (
            label, mb(made["bytes"]), made["seconds"], made["cpu_seconds"], made["peak_kib"] // 1024,
            applied["seconds"], applied["cpu_seconds"], applied["peak_kib"], applied["gives_new"]))
    copy = row["copy"]
    print("  %-22s %12s %10s %10s %12s %9.1fs %9.1fs %8d KiB" % ("cp NEW && sync", "", "", "", "", copy["seconds"],
                                                                 copy["cpu_seconds"], copy["peak_kib"]))
    ours, peer = row["ours_make"], row["xdelta3_make"]
    print("  against xdelta3: %.2fx the size, %.2fx the time, %.2fx the CPU time, peak %d MiB" % (
        ours["bytes"] / peer["bytes"], ours["seconds"] / peer["seconds"], ours["cpu_seconds"] / peer["cpu_seconds"],
        ours["peak_kib"] // 1024), flush=True)


def report(results):
    whole = results["ours_make_whole"]
    print("--diff of %d MiB of random bytes against unrelated ones, the file whole: %s in %.1f s (%.1f s CPU), "
          "peak %d MiB" % (whole["file_bytes"] >> 20, mb(whole["bytes"]), whole["seconds"], whole["cpu_seconds"],
                           whole["peak_kib"] // 1024))
    for gib, row in results["scaling"].items():
        print("making at %d GiB: %s in %.1f s, peak %d MiB" % (gib, mb(row["bytes"]), row["seconds"],
                                                             row["peak_kib"] // 1024))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=DEFAULT_PROGRAM)
    parser.add_argument("--skip-scaling", action="store_true")
    parser.add_argument("--pairs", default=",".join(PAIRS), help="which pairs, of " + ", ".join(PAIRS))
    arguments = parser.parse_args()
    work = os.path.join(CACHE, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    results = measure(os.path.abspath(arguments.program), work, arguments.pairs.split(","),
                      () if arguments.skip_scaling else (1, 2, 4))
    shutil.rmtree(work)
    report(results)
    save(results)


if __name__ == "__main__":
    main()
