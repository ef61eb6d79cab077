"""An update killed at any moment, natively and under Wine: while it stages
the files, once it has moved the bases it moves (at the end of staging),
while it moves them into place, and after. The patch is made by --diff, so
it holds deltas, whole files, removals and copies, some of whose bases move
(files moved to another folder, and a swap). After each kill every game
file must be whole, old or new, or, moved, whole under the program's own
name, and what the killed run left must carry the program's own names; the
next run of the same patch must then complete with exactly the new release,
its times and nothing of its own beside it, and a run after that must
complete without changing anything. A run whose commit fails (natively a
move fails, as on a failing disk; under Wine a game holds a file that the
commit replaces) is killed while its undo puts the files back: the next
run finishes the undo and completes the update.

Under Wine the kill is SIGKILL to the Windows process, which is how Wine
ends a process that the Task Manager ends: at once, with no code of the
program run. Wine's server then closes the process's handles on its own
time, which is when Windows deletes the lock file; so before the next run
the server is ended and waited for (`wineserver -k`, `-w`), which leaves no
handle of the killed run behind, and a new one is started for the rest."""
import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib
from pathlib import Path

from harness import CONFIRMATION, UPDATE_COMPLETE, ProgramTestCase
from patch_tree import SourceFile, diff_patch, failing_rename_environment, mixed_content, write_source_tree

ENGINE = "zanthe.exe"
FOLDERS = ("maps", "sound", "text")
# The program's own names: side files tagged with their run and step, the
# lock and the journal.
PROGRAM_FILE = re.compile(r"(\.quorvane-(partial|backup)-[0-9a-f]{16}|(^|/)\.quorvane-(lock|journal))$")
EXTRA_TRIALS = 5  # at most, to find the staging or the moves
# Files that only move, to a folder of their own: their bases are renamed
# at the end of staging. And two files that swap names.
MOVED = [(f"old/moved/m{i:02d}.dat", f"new/moved/m{i:02d}.dat") for i in range(40)]
SWAPPED = ("data/swap/a.dat", "data/swap/b.dat")
RUN_TIMEOUT = 300  # seconds
UNDO_KILLS = 2  # runs killed while a failed commit is undone
# What fails the commit: natively its 250th rename (the bases' 42 renames at
# the end of staging come first); under Wine a hold of a file that the
# commit replaces late, taken once it has given an early one its second
# name, and kept past the commit's retries.
FAILING_RENAME = 250
COMMIT_BEGUN = "data/maps/file000.dat.quorvane-backup-*"
HELD = "data/text/file099.dat"
HOLD_MS = 8000


def _time(seconds):
    return seconds * 1_000_000_000 + 1_234_500


def _edited(content, seed):
    """`content` with a few bytes changed, so that it travels as a delta."""
    edited = bytearray(content)
    for at in range(seed % 97, len(edited), 997):
        edited[at] ^= 0x5A
    return bytes(edited)


def releases():
    """The old and the new release: files that change a little (deltas),
    files that change whole, files that stay, files removed, files added,
    and a large file whose delta takes a good part of the staging."""
    old, new = [], []
    for folder in FOLDERS:
        for i in range(100):
            path = f"data/{folder}/file{i:03d}.dat"
            content = mixed_content(1500, zlib.crc32(path.encode()))
            old.append(SourceFile(path, content, _time(1_400_000_000 + i), _time(1_400_000_000 + i)))
            changed = {0: _edited(content, i), 1: os.urandom(1200), 2: content}[i % 3]
            seconds = 1_500_000_000 + i if i % 3 != 2 else 1_400_000_000 + i
            new.append(SourceFile(path, changed, _time(seconds), _time(seconds)))
    for i in range(60):
        path = f"old/{'ab'[i % 2]}/gone{i:03d}.dat"
        old.append(SourceFile(path, mixed_content(800, i), _time(1_400_000_500), _time(1_400_000_500)))
    for i in range(100):
        path = f"new/{'ab'[i % 2]}/added{i:03d}.dat"
        new.append(SourceFile(path, mixed_content(900, 1000 + i), _time(1_500_000_500), _time(1_500_000_500)))
    for i, (source, destination) in enumerate(MOVED):
        content = mixed_content(1500, 2000 + i)
        old.append(SourceFile(source, content, _time(1_400_000_700), _time(1_400_000_700)))
        new.append(SourceFile(destination, content, _time(1_500_000_700), _time(1_500_000_700)))
    first, second = (mixed_content(1700, 3000 + i) for i in range(2))
    old += [SourceFile(SWAPPED[0], first, _time(1_400_000_800), _time(1_400_000_800)),
            SourceFile(SWAPPED[1], second, _time(1_400_000_800), _time(1_400_000_800))]
    new += [SourceFile(SWAPPED[0], second, _time(1_500_000_800), _time(1_500_000_800)),
            SourceFile(SWAPPED[1], first, _time(1_500_000_800), _time(1_500_000_800))]
    movie = os.urandom(3 << 20)
    old.append(SourceFile("data/movie.bin", movie, _time(1_400_000_900), _time(1_400_000_900)))
    new.append(SourceFile("data/movie.bin", _edited(movie, 7), _time(1_500_000_900), _time(1_500_000_900)))
    engine = SourceFile(ENGINE, b"MZ engine", _time(1_300_000_000), _time(1_300_000_000))
    return tuple(old + [engine]), tuple(new + [engine])


def files_of(folder):
    return {p.relative_to(folder).as_posix(): p for p in Path(folder).rglob("*") if p.is_file() or p.is_symlink()}


class InterruptedApplyTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        old, new = releases()
        self.old = {file.path: file for file in old}
        self.new = {file.path: file for file in new}
        old_release = write_source_tree(self.work / "old", old)
        new_release = write_source_tree(self.work / "new", new)
        self.patch = self.program.make_carrier(self.work)
        made = diff_patch(old_release, new_release, self.patch, timeout=RUN_TIMEOUT)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        self.template = old_release
        # No registry value: the patch updates the folder it runs in.
        self.program.set_install_dir(None)
        if self.program.under_wine:
            from wine_backend import wine_environment
            self.emulator = os.environ["QUORVANE_EMULATOR"]
            self.environment = wine_environment(os.environ["QUORVANE_WINEPREFIX"])
        else:
            self.environment = dict(os.environ, WINEPREFIX=tempfile.mkdtemp(dir=self.work))

    def fresh_game(self, name):
        game = self.work / name
        shutil.copytree(self.template, game)
        return game

    def start(self, game, env=None):
        environment = dict(self.environment, **(env or {}))
        if self.program.under_wine:
            # Headless, the question box returns at once and counts as Yes.
            return subprocess.Popen([self.emulator, str(self.patch)], cwd=game, env=environment,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        process = subprocess.Popen([str(self.patch)], cwd=game, env=environment, stdin=subprocess.PIPE,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        process.stdin.write(b"y\n")
        process.stdin.close()
        return process

    def end_wine_server(self):
        """Ends the prefix's server, and with it every handle of a killed
        process, and starts a lasting one for the runs that follow."""
        for option in ("-k", "-w", "-p60"):
            subprocess.run(["wineserver", option], env=self.environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)

    def timed_whole_run(self):
        """Runs the patch to its end on a fresh game as a killed run is
        started; returns how long it took."""
        game = self.fresh_game("game-timed")
        began = time.monotonic()
        self.assertEqual(self.start(game).wait(timeout=RUN_TIMEOUT), 0)
        duration = time.monotonic() - began
        self.assertNewRelease(game)
        shutil.rmtree(game)
        return duration

    def run_killed(self, delay=None, wait=None):
        """Kills a run after `delay` seconds, or (None) once `wait` returns
        (at its first move into place unless given), checks that every file
        is whole, and returns the game folder and the phase the kill met:
        "stage", "moved" (bases moved, no file of the new release in place
        yet), "commit" or None when the run had ended."""
        game = self.fresh_game(f"game-{delay or 0:.6f}-{len(os.listdir(self.work))}")
        process = self.start(game)
        if delay is None:
            (wait or self.wait_for_a_move)(game, process)
        else:
            time.sleep(delay)
        ended = process.poll() is not None
        process.send_signal(signal.SIGKILL)
        process.wait()
        if self.program.under_wine:
            self.end_wine_server()
        phase = self.assertWhole(game)
        return game, None if ended else phase

    @staticmethod
    def wait_for_a_move(game, process):
        """Returns once an added file stands under its own name, which only
        a move of the commit gives it, or once the run has ended. The moves
        take a few milliseconds where the flushes before them take most of
        the run (Windows writes each move through), so a kill at a timed
        moment rarely meets them."""
        folder = game / "new" / "a"
        while process.poll() is None:
            names = os.listdir(folder) if folder.is_dir() else []
            if any(".quorvane-" not in name for name in names):
                return

    @staticmethod
    def wait_for_a_base_moved(game, process):
        """Returns once a base that the update moves has left its path (to
        its side name, at the end of staging), or once the run has ended."""
        sources = [game / source for source, _ in MOVED] + [game / path for path in SWAPPED]
        while process.poll() is None:
            if not all(source.exists() for source in sources):
                return

    @contextlib.contextmanager
    def failing_commit(self, game):
        """A context in which a run started with the environment it yields
        fails in its commit."""
        if not self.program.under_wine:
            yield failing_rename_environment(FAILING_RENAME)
            return
        with self.program.held_briefly(game / HELD, "none", game / COMMIT_BEGUN, 0, HOLD_MS):
            yield {}

    @staticmethod
    def wait_for_the_undo(game, process, later):
        """Returns once the undo has put `later` + 1 old files back (their
        second names gone, from the most the commit made), or once the run
        has ended."""
        most = 0
        while process.poll() is None:
            backups = sum(1 for path in game.rglob("*.quorvane-backup-*"))
            most = max(most, backups)
            if backups < most - later:
                return

    def assertWhole(self, game):
        """Every file of either release is old, new or, where one release
        lacks it, absent, or, moved at the end of staging, whole under the
        program's own name; nothing else is there but the program's own
        files. Returns the phase this shows: "commit" once a file of the
        new release is in place, "moved" once a file is gone from its path,
        "stage" when nothing has changed."""
        found = files_of(game)
        aside = {found[path].read_bytes() for path in found if PROGRAM_FILE.search(path)}
        phase = "stage"
        for path in set(self.old) | set(self.new):
            with self.subTest(path=path):
                content = found[path].read_bytes() if path in found else None
                old = self.old[path].content if path in self.old else None
                new = self.new[path].content if path in self.new else None
                if content is None and old is not None and old in aside:
                    phase = "moved" if phase == "stage" else phase
                    continue
                self.assertIn(content, (old, new), "neither the old file nor the new one")
                if content != old:
                    phase = "commit" if content is not None else "moved" if phase == "stage" else phase
        for path in set(found) - set(self.old) - set(self.new):
            self.assertRegex(path, PROGRAM_FILE, "a leftover without the program's name")
        return phase

    def assertNewRelease(self, game):
        """Exactly the new release's files, with their content and last
        write times, and nothing beside them."""
        found = files_of(game)
        self.assertEqual(sorted(found), sorted(self.new), "other files than the new release's")
        for path, file in self.new.items():
            self.assertEqual(found[path].read_bytes(), file.content, path)
            self.assertEqual(found[path].stat().st_mtime_ns, file.write_ns, f"{path}'s time")

    def assertRerunCompletes(self, game):
        """The next run completes with the new release; one after it
        completes too and changes nothing."""
        result = self.program.run([], cwd=game, executable=self.patch)
        self.assertShown(result, [CONFIRMATION, UPDATE_COMPLETE])
        self.assertNewRelease(game)
        before = {path: (p.read_bytes(), p.stat().st_mtime_ns) for path, p in files_of(game).items()}
        result = self.program.run([], cwd=game, executable=self.patch)
        self.assertShown(result, [CONFIRMATION, UPDATE_COMPLETE])
        self.assertEqual({path: (p.read_bytes(), p.stat().st_mtime_ns) for path, p in files_of(game).items()},
                         before, "a run of a completed patch changed the game")

    def kill(self, delay, phases, wait=None):
        game, phase = self.run_killed(delay, wait)
        with self.subTest(kill=delay, phase=phase):
            self.assertRerunCompletes(game)
        phases.setdefault(phase, []).append(delay)
        shutil.rmtree(game)

    def test_killed_at_any_moment_the_next_run_completes_the_update(self):
        duration = self.timed_whole_run()
        phases = {}
        for fraction in (0.1, 0.3, 0.5, 0.7, 0.9, 1.5):
            self.kill(duration * fraction, phases)
        # On a busy machine the flush before the moves can take most of the
        # run: should no kill have met the staging, kill earlier.
        for _ in range(EXTRA_TRIALS):
            if "stage" in phases:
                break
            self.kill(min(min(delays) for delays in phases.values()) / 2, phases)
        # Should no kill have met the moves, kill at the first one.
        for _ in range(EXTRA_TRIALS):
            if "commit" in phases:
                break
            self.kill(None, phases)
        # And once a base has been moved aside, before the commit.
        for _ in range(EXTRA_TRIALS):
            if "moved" in phases:
                break
            self.kill(None, phases, self.wait_for_a_base_moved)
        self.assertIn("stage", phases)
        self.assertIn("moved", phases, f"no kill met the bases moved aside; kills by phase: {phases}")
        self.assertIn("commit", phases, f"no kill met the moves; kills by phase: {phases}")

    def test_killed_while_a_failed_commit_is_undone_the_next_run_completes_the_update(self):
        undone = 0
        for trial in range(UNDO_KILLS):
            game = self.fresh_game(f"game-undo-{trial}")
            with self.failing_commit(game) as environment:
                process = self.start(game, environment)
                self.wait_for_the_undo(game, process, later=trial * 20)
                ended = process.poll() is not None
                process.send_signal(signal.SIGKILL)
                process.wait()
                if self.program.under_wine:
                    self.end_wine_server()
            with self.subTest(trial=trial, ended=ended):
                self.assertWhole(game)
                undone += not ended
                self.assertRerunCompletes(game)
            shutil.rmtree(game)
        self.assertGreater(undone, 0, "no kill met the undo")


if __name__ == "__main__":
    import unittest
    unittest.main()
