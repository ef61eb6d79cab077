"""A power cut at every step of an update, natively. One run of a --diff
patch (a delta, whole files, a removal and an added file) is recorded call
by call (syscall_journal) and replayed onto a copy of the game folder as it
was before (crash_states). After every call, each state that a cut at that
moment can leave must hold every game file whole, old or new (an added one
absent or whole, a removed one present and old or absent), and all of them
new once the completion message may have been shown; and a new run of the
patch on that state must complete and leave exactly the new release, with
its times, and nothing of its own. A second run whose commit fails (a
move fails, as on a failing disk) is replayed the same way: each state its
cuts leave, in the commit and in the undo, must hold every game file
whole, all of them old once the failure message may have been shown, and a
new run must complete the update. The journal's entries written since its
last flush are lost, half kept or kept, as any file's data.

What survives a cut (the model):
- A flush makes durable what it covers: syncfs or sync every file and name
  of the file system, fsync or fdatasync one file's data.
- Names and folders (creation, move, link, removal, new folder) and times
  reach the disk in the order they were made, as a journaling file system
  commits them: a cut keeps the changes up to some moment, so a cut after
  call k that kept the names only up to call j leaves the state of a cut
  after call j. Every call is a cut point.
- File data written since the file's last flush may be lost: the file is
  found as the flush left it (empty if it was created since), with the
  first half of the writes since then, or with all of them. Names that
  reached the disk do not wait for the data, as with delayed allocation.
- The completion message is final once it is written, while names may
  still be lost back to the last flush before it: every cut from that flush
  on must leave the new files.
A program that flushes a file's data before the move that gives it its
final name, never changes a final name's file in place and flushes the
moves before it reports completion passes; one that moves a file whose data
may still be in memory leaves that name empty or short at some cut, and one
that reports completion before its moves are durable can lose them.

Leftovers: a cut leaves side files (*.quorvane-partial-<tag>,
*.quorvane-backup-<tag>), some empty or short, the journal, and any other
file of the program's own (its name carries the program's). The new run
finishes or undoes the cut update from its journal and leaves none of them.
"""
import os
import random
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from crash_states import KEPT, SURVIVALS, Tree
from harness import CONFIRMATION, UPDATE_COMPLETE, UPDATE_FAILED, ProgramTestCase
from patch_tree import SourceFile, diff_patch, differences, failing_rename_environment, mixed_content, write_source_tree
from syscall_journal import record

ENGINE = "zanthe.exe"
SIDE_FILE = re.compile(r"\.quorvane-(partial|backup)-[0-9a-f]{16}$")
PROGRAM_FILE = re.compile(r"quorvane[^/]*$", re.IGNORECASE)  # the program's own names
REPORTED = 8  # failures shown in full; the rest are counted
DIFF_TIMEOUT = 120  # seconds
FAILING_MOVE = 3  # the commit's move that fails in the run that is undone


def release_file(path, content, seconds):
    return SourceFile(path, content, seconds * 1_000_000_000 + 1_234_500, seconds * 1_000_000_000 + 6_789_100)


def edited(content):
    """`content` with a few bytes changed: it travels as a delta."""
    changed = bytearray(content)
    for at in range(11, len(changed), 1009):
        changed[at] ^= 0x5A
    return bytes(changed)


STAGE1 = mixed_content(5000, 1)
LEFT = mixed_content(1500, 5)
RIGHT = mixed_content(1600, 6)
STORY = "物語の続き\r\n".encode("utf-8") * 300
ENGINE_FILE = release_file(ENGINE, b"MZ engine", 1_300_000_000)
OLD_RELEASE = (
    ENGINE_FILE,
    release_file("config.ini", b"[video]\r\nwidth=1280\r\n", 1_400_000_000),
    release_file("data/maps/stage1.map", STAGE1, 1_400_000_100),
    release_file("data/text/story.txt", STORY, 1_400_000_200),
    release_file("data/movie.bin", random.Random(3).randbytes(256 << 10), 1_400_000_300),
    release_file("data/old/gone.dat", mixed_content(2000, 4), 1_400_000_400),
    release_file("data/left.pak", LEFT, 1_400_000_500),
    release_file("data/right.pak", RIGHT, 1_400_000_600),
)
# A whole file (unrelated content), two deltas, one written in many writes
# (unrelated content), two files that swap their content (two copies, each
# moving its base), a removal that empties its folder, and a new file in
# two new folders.
CHANGED = (
    release_file("config.ini", b"[video]\r\nwidth=1920\r\n", 1_500_000_000),
    release_file("data/maps/stage1.map", edited(STAGE1), 1_500_000_100),
    release_file("data/text/story.txt", edited(STORY), 1_500_000_200),
    release_file("data/movie.bin", random.Random(4).randbytes(256 << 10), 1_500_000_300),
    release_file("data/left.pak", RIGHT, 1_500_000_500),
    release_file("data/right.pak", LEFT, 1_500_000_600),
)
ADDED = (release_file("dlc/stage9/extra.dat", mixed_content(3000, 2), 1_500_000_400),)
REMOVED = ("data/old/gone.dat",)
NEW_RELEASE = (ENGINE_FILE,) + CHANGED + ADDED
OLD_CONTENT = {file.path: file.content for file in OLD_RELEASE}
GAME_FILES = {file.path for file in OLD_RELEASE + NEW_RELEASE}


def old_content(path):
    return OLD_CONTENT.get(path)


class PowerLossTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        if self.program.under_wine:
            self.skipTest("traced natively only")
        old = write_source_tree(self.work / "old", OLD_RELEASE)
        new = write_source_tree(self.work / "new", NEW_RELEASE)
        # The first read of a file moves its last-access time, which the
        # records carry: read once now, every later read leaves it.
        for path in list(old.rglob("*")) + list(new.rglob("*")):
            if path.is_file():
                path.read_bytes()
        self.patch = self.program.make_carrier(self.work)
        made = diff_patch(old, new, self.patch, timeout=DIFF_TIMEOUT)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        self.before = old
        # The new release as it must land: the changed and added files with
        # the times their records carry (in whole 100 ns), the others as the
        # game holds them.
        self.expected = tuple(SourceFile(file.path, file.content,
                                         status.st_atime_ns // 100 * 100 if file in CHANGED + ADDED
                                         else status.st_atime_ns, status.st_mtime_ns)
                              for file in NEW_RELEASE
                              for status in [((new if file in CHANGED + ADDED else old) / file.path).stat()])
        self.new_folders = {parent for file in NEW_RELEASE for parent in self.parents(file.path)}

    @staticmethod
    def parents(path):
        parts = path.split("/")[:-1]
        return {"/".join(parts[:i + 1]) for i in range(len(parts))}

    @staticmethod
    def folders_of(folder):
        return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_dir()}

    def recorded_run(self, failing_move=None):
        """The journal of one whole run of the patch on a copy of the game,
        which must leave exactly the new release, or, with its commit's
        `failing_move`-th move failing, exactly the old one."""
        game = self.work / "game-traced"
        shutil.rmtree(game, ignore_errors=True)
        shutil.copytree(self.before, game)
        # No registry value: the patch updates the folder it runs in.
        environment = dict(os.environ, WINEPREFIX=tempfile.mkdtemp(dir=self.work))
        if failing_move is not None:
            environment.update(failing_rename_environment(failing_move))
        exit_code, stderr, journal = record([self.patch], game, stdin=b"y\n", env=environment)
        if failing_move is None:
            self.assertEqual(exit_code, 0, f"the traced run failed:\n{stderr}")
            self.assertEqual(self.release_problems(game), [], "the traced run did not update")
        else:
            self.assertEqual(exit_code, 1, f"the traced run's commit did not fail:\n{stderr}")
            # Its content and last-write times: the copy's reads moved the last-access ones.
            self.assertEqual({path: (game / path).read_bytes() for path in self.files_of(game)}, OLD_CONTENT,
                             "the failed run did not leave the old release")
            self.assertEqual([problem for problem in differences(game, OLD_RELEASE) if "last access" not in problem],
                             [], "the failed run did not give the old files back their times")
        # The replay must give what the disk holds after the run: otherwise
        # the journal missed or misread a call, and every cut below is wrong.
        tree = Tree(self.before)
        for operation in journal:
            tree.apply(operation)
        self.assertSameFiles(tree.state(KEPT), game)
        return journal

    @staticmethod
    def files_of(folder):
        return {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}

    def assertSameFiles(self, state, folder):
        on_disk = {path: (folder / path).read_bytes() for path in self.files_of(folder)}
        self.assertEqual(sorted(on_disk), sorted(state.files), "the replay's names differ from the disk's")
        for path, data in on_disk.items():
            self.assertEqual(state.content(path), data, f"the replay's {path} differs from the disk's")
        self.assertEqual(self.folders_of(folder), set(state.folders), "the replay's folders differ")

    def whole_problems(self, state, settled):
        """How `state` breaks the promise of a cut: every game file whole,
        old or new (an added one absent or new, a removed one old or
        absent), and all "new" or all "old" once the state is one that a cut
        after the outcome's message can leave (`settled`, else None); beside
        them only the program's own files. Before that, a file the update
        moves may stand whole under a side name instead of its own (a base
        moved aside at the end of staging). A list of messages."""
        problems = []
        aside = {state.content(path) for path in state.files if SIDE_FILE.search(path)}
        for path in sorted(GAME_FILES):
            found = state.content(path)
            after = next((file.content for file in NEW_RELEASE if file.path == path), None)
            before = old_content(path)
            if (found == after and settled != "old") or (found == before and settled != "new"):
                continue
            if found is None and settled is None and (before in aside or after in aside):
                continue
            what = ("missing" if found is None else "old" if found == before else "new" if found == after
                    else f"{len(found)} bytes, neither old nor new")
            when = f", after the message of the {settled} release" if settled else ""
            problems.append(f"{path} is {what}{when}")
        problems += [f"{path} is a leftover without the program's name"
                     for path in state.files if path not in GAME_FILES and not PROGRAM_FILE.search(path)]
        return problems

    def release_problems(self, folder):
        """How `folder` differs from exactly the new release: its files with
        their content and times, its folders, and nothing else."""
        problems = differences(folder, self.expected)
        problems += [f"{path} is left" for path in sorted(self.files_of(folder) - {f.path for f in NEW_RELEASE})]
        if self.folders_of(folder) != self.new_folders:
            problems.append(f"folders: {sorted(self.folders_of(folder))}")
        return problems

    def first_settled_cut(self, journal, message=UPDATE_COMPLETE):
        """The first cut from which the files must all be new (or old, after
        the failure `message`): the one right after the last flush of
        everything before the message. Names reach the disk in order, so a
        cut after the message can leave the names of any moment from that
        flush on."""
        shown = [i for i, operation in enumerate(journal)
                 if operation.kind == "output" and message.text.encode() in operation.data]
        self.assertTrue(shown, f"the traced run did not show {message.text}")
        flushes = [i + 1 for i, operation in enumerate(journal[:shown[0]]) if operation.kind == "flush_all"]
        return flushes[-1] if flushes else 0

    def rerun_problems(self, state, folder):
        """Runs the patch again on `state` written out at `folder`; how the
        outcome differs from exactly the new release."""
        state.materialize(folder)
        result = self.program.run([], cwd=folder, executable=self.patch)
        if result.boxes != [CONFIRMATION, UPDATE_COMPLETE] or result.exit_code != 0:
            shutil.rmtree(folder)
            return [f"the new run did not complete: {result}"]
        problems = [f"after the new run, {problem}" for problem in self.release_problems(folder)]
        shutil.rmtree(folder)
        return problems

    @staticmethod
    def what_counts_for_a_new_run(path, content):
        """The part of a file's data that a new run's outcome may depend on:
        all of a game file's and of the journal, and of a side file only
        whether it is empty, whole (the old or new data of its game file) or
        short. States that differ only in how far a side file was written,
        as while a large file is staged, are run again once."""
        if not SIDE_FILE.search(path):
            return content
        game_file = SIDE_FILE.sub("", path)
        whole = [file.content for file in NEW_RELEASE if file.path == game_file]
        whole.append(old_content(game_file))
        return b"empty" if not content else b"whole" + content if content in whole else b"short"

    def test_a_power_cut_at_any_call_leaves_every_file_whole_and_a_rerun_completes(self):
        journal = self.recorded_run()
        self.cut_everywhere(journal, self.first_settled_cut(journal), "new")

    def test_a_power_cut_in_the_undo_of_a_failed_commit_leaves_every_file_whole_and_a_rerun_completes(self):
        journal = self.recorded_run(failing_move=FAILING_MOVE)
        self.cut_everywhere(journal, self.first_settled_cut(journal, UPDATE_FAILED), "old")

    def cut_everywhere(self, journal, settled, outcome):
        """Replays `journal` and judges every state a cut after each call
        can leave: files whole, all of the `outcome` release from the cut
        `settled` on, and a new run that completes the update."""
        tree = Tree(self.before)
        failures, rerun = [], {}
        for cut in range(len(journal) + 1):
            if cut:
                tree.apply(journal[cut - 1])
            moment = (f"cut after call {cut} of {len(journal)} ({journal[cut - 1].text})" if cut
                      else "cut before any call")
            for survival in SURVIVALS:
                state = tree.state(survival)
                problems = self.whole_problems(state, outcome if cut >= settled else None)
                digest = state.digest(self.what_counts_for_a_new_run)
                if digest not in rerun:
                    rerun[digest] = self.rerun_problems(state, self.work / "game-after-cut")
                problems += rerun[digest]
                failures += [f"{moment}, {survival}: {problem}" for problem in problems]
        if failures:
            shown = "\n".join(failures[:REPORTED])
            more = len(failures) - REPORTED
            self.fail(f"{shown}" + (f"\n... and {more} more" if more > 0 else ""))


# Small programs that replace the file "game.dat" by a move, and whether a
# cut can leave it neither old nor new: the layer must see each kind of
# flush, and without one lose the data.
REPLACEMENTS = (
    ("no flush", "", True),
    ("fsync", "os.fsync(stream.fileno())", False),
    ("fdatasync", "os.fdatasync(stream.fileno())", False),
    ("syncfs", "ctypes.CDLL(None, use_errno=True).syncfs(stream.fileno())", False),
    ("sync", "os.sync()", False),
)
REPLACEMENT = """import ctypes, os
with open("game.dat.new", "wb") as stream:
    stream.write(b"new" * 5000)
    stream.flush()
    {flush}
os.rename("game.dat.new", "game.dat")
"""


class PowerCutLayerTest(unittest.TestCase):
    """The cuts above judge the program only as well as the layer keeps
    what was not flushed volatile and sees the flushes made."""

    def test_a_move_is_whole_at_every_cut_exactly_when_its_data_was_flushed(self):
        for name, flush, breaks in REPLACEMENTS:
            with self.subTest(flush=name), tempfile.TemporaryDirectory(prefix="quorvane-cut-") as work:
                game = Path(work, "game")
                game.mkdir()
                (game / "game.dat").write_bytes(b"old")
                tree = Tree(game)
                program = [sys.executable, "-B", "-c", REPLACEMENT.format(flush=flush)]
                exit_code, stderr, journal = record(program, game)
                self.assertEqual(exit_code, 0, stderr)
                found = set()
                for operation in journal:
                    tree.apply(operation)
                    found |= {tree.state(survival).content("game.dat") for survival in SURVIVALS}
                self.assertIn(b"new" * 5000, found)
                self.assertEqual(bool(found - {b"old", b"new" * 5000}), breaks,
                                 f"sizes of game.dat over the cuts: {sorted(map(len, found))}")


if __name__ == "__main__":
    unittest.main()
