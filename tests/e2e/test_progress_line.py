"""The native program's progress on a terminal: one line on standard error,
redrawn in place while a long update works and cleared before the outcome;
nothing when standard error is not a terminal, nothing for a short update.
Ctrl-C (and SIGINT) while the update stages cancels and undoes it; SIGTERM
while it commits waits for the commit to end. The publisher's --diff shows
its files and bytes on a terminal, and nothing otherwise.

A long update: three files of 256 MiB of zeros, sparse in the source and
packed to a small patch, which the update writes out whole (768 MiB of the
disk for a moment). Each test starts the patch itself, with standard error
on a pseudo-terminal that is the program's controlling terminal, so that a
Ctrl-C typed on it reaches the program as a player's would.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import tempfile
import termios
import time
import unittest
from unittest import mock
from pathlib import Path

from harness import ProgramTestCase
from patch_tree import SAMPLE_TREE, SourceFile, pack, write_source_tree

UPDATING = "『Quorvane』を更新しています…".encode()
COMMITTING = "ファイルを置き換えています…".encode()
CANCELLED = "『Quorvane』の更新をキャンセルしました。何も変更されていません。"
COMPLETE = "『Quorvane』の更新が完了しました。"
ERASE_LINE = b"\r\x1b[K"
LARGE_FILES = 4
LARGE_SIZE = 256 << 20
OLD_README = b"Quorvane 1.0.2\r\n"
OLD_TIMES_NS = (1_450_000_000_123_456_700, 1_440_000_000_765_432_100)  # last access, last write
WAIT_TIMEOUT = 120  # seconds for a line to appear or the program to end
# The commit of the long patch lasts about two redraws of the line on an idle
# machine; with other tests beside it, a run can miss it (see its test).
COMMIT_ATTEMPTS = 5


class Run:
    """`command` started in `cwd` (by default the patch, its question
    answered Yes), standard output on a pipe and standard error on a new
    pseudo-terminal (or a pipe when `terminal` is false)."""

    def __init__(self, patch, game, registry, terminal=True, command=None):
        self.output = b""
        self._master = None
        stderr = subprocess.PIPE
        if terminal:
            self._master, slave = pty.openpty()
            stderr = slave
        # A session of its own, whose controlling terminal is the
        # pseudo-terminal on standard error.
        self.process = subprocess.Popen(
            command or [str(patch)], cwd=game, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr,
            env={**os.environ, "WINEPREFIX": str(registry)}, start_new_session=True,
            preexec_fn=(lambda: fcntl.ioctl(2, termios.TIOCSCTTY, 0)) if terminal else None)
        if terminal:
            os.close(slave)
        try:
            self.process.stdin.write(b"y\n")
            self.process.stdin.close()
        except BrokenPipeError:
            pass  # a command that asks nothing (--diff, -l) may have ended already

    def wait_for_output(self, text):
        """Reads the terminal until `text` has appeared; fails when the
        program ends or WAIT_TIMEOUT passes first."""
        deadline = time.monotonic() + WAIT_TIMEOUT
        while text not in self.output:
            if time.monotonic() > deadline or not self._read(deadline - time.monotonic()):
                raise AssertionError(f"{text.decode()!r} did not appear; the terminal showed {self.output!r}")

    def type(self, keys):
        os.write(self._master, keys)

    def finish(self):
        """(exit code, standard output, standard error): all of the
        terminal's output when standard error is one."""
        stdout = self.process.stdout.read().decode()
        stderr = b"" if self._master is not None else self.process.stderr.read()
        exit_code = self.process.wait(WAIT_TIMEOUT)
        if self._master is not None:
            while self._read(1):
                pass
            os.close(self._master)
            stderr = self.output
        return exit_code, stdout, stderr.decode(errors="replace")

    def _read(self, timeout):
        """Adds what the terminal gives within `timeout` seconds; false
        once it gives nothing more (the program has closed it)."""
        ready, _, _ = select.select([self._master], [], [], max(timeout, 0))
        if not ready:
            return self.process.poll() is None
        try:
            chunk = os.read(self._master, 65536)
        except OSError:  # EIO: every end of the terminal's other side is closed
            return False
        self.output += chunk
        return bool(chunk)


class ProgressLineTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        if self.program.under_wine:
            self.skipTest("the terminal line is the native program's; the window has the dialogue tests")
        # A registry of its own, empty: the current folder is the game's.
        self.registry = self.work / "registry"
        self.registry.mkdir()
        self.game = self.work / "game"
        self.restore_old_game()

    def restore_old_game(self):
        """The game folder with its engine and the old readme, and nothing
        else."""
        shutil.rmtree(self.game, ignore_errors=True)
        self.game.mkdir()
        (self.game / "zanthe.exe").write_bytes(b"engine")
        (self.game / "readme.txt").write_bytes(OLD_README)
        for name in ("zanthe.exe", "readme.txt"):
            os.utime(self.game / name, ns=OLD_TIMES_NS)

    def long_patch(self):
        publisher = self.work / "publisher"
        write_source_tree(publisher, [SourceFile("readme.txt", b"Quorvane 1.0.3\r\n", *OLD_TIMES_NS)])
        for index in range(LARGE_FILES):
            with open(publisher / "src" / f"large{index}.dat", "wb") as stream:
                os.truncate(stream.fileno(), LARGE_SIZE)
        return self.patch_of(publisher)

    def patch_of(self, publisher):
        patch = self.work / "patch"
        patch.write_bytes(self.program.path.read_bytes())
        patch.chmod(0o755)
        pack(publisher, patch)
        return patch

    def assertGameAsItWas(self):
        """The game's two files, with their times read before their
        content, and nothing else: no new file, no partial file."""
        stats = {path.name: path.stat() for path in self.game.iterdir()}
        self.assertEqual(sorted(stats), ["readme.txt", "zanthe.exe"])
        for name, stat in stats.items():
            self.assertEqual((stat.st_atime_ns, stat.st_mtime_ns), OLD_TIMES_NS, name)
        self.assertEqual((self.game / "readme.txt").read_bytes(), OLD_README)

    def test_ctrl_c_while_staging_cancels_and_undoes_the_update(self):
        run = Run(self.long_patch(), self.game, self.registry)
        run.wait_for_output(UPDATING)
        run.wait_for_output(b"%")
        run.type(b"\x03")
        exit_code, stdout, terminal = run.finish()
        self.assertEqual(exit_code, 1, terminal)
        self.assertIn(CANCELLED, terminal)
        # The line is erased before the outcome is written on its place.
        self.assertIn(ERASE_LINE.decode() + "the update was cancelled", terminal)
        self.assertNotIn(COMPLETE, stdout)
        self.assertGameAsItWas()

    def test_sigterm_during_the_commit_waits_for_it_to_end(self):
        patch = self.long_patch()
        # The line must be drawn while the commit runs; a commit that ends
        # before the next redraw (the flush finds the files written out
        # already, or a checker such as valgrind runs one thread at a time)
        # shows nothing of it, and the run, whole as it is, is made again on
        # the old game.
        for attempt in range(COMMIT_ATTEMPTS):
            run = Run(patch, self.game, self.registry)
            try:
                run.wait_for_output(COMMITTING)
                break
            except AssertionError:
                run.finish()
                if attempt + 1 == COMMIT_ATTEMPTS:
                    raise
                self.restore_old_game()
        run.process.send_signal(signal.SIGTERM)
        exit_code, stdout, terminal = run.finish()
        self.assertEqual(exit_code, 0, terminal)
        self.assertIn(COMPLETE, stdout)
        self.assertEqual((self.game / "readme.txt").read_bytes(), b"Quorvane 1.0.3\r\n")
        for index in range(LARGE_FILES):
            self.assertEqual((self.game / f"large{index}.dat").stat().st_size, LARGE_SIZE)

    def test_no_line_when_standard_error_is_not_a_terminal(self):
        run = Run(self.long_patch(), self.game, self.registry, terminal=False)
        # The staging is under way once its first partial file stands.
        deadline = time.monotonic() + WAIT_TIMEOUT
        while not any(".quorvane-partial" in path.name for path in self.game.iterdir()):
            self.assertLess(time.monotonic(), deadline, "no partial file appeared")
            time.sleep(0.05)
        time.sleep(0.6)  # past the half second after which a terminal shows the line
        run.process.send_signal(signal.SIGINT)
        exit_code, _, stderr = run.finish()
        self.assertEqual(exit_code, 1, stderr)
        self.assertIn(CANCELLED, stderr)
        self.assertNotIn("\r", stderr)
        self.assertNotIn(UPDATING.decode(), stderr)
        self.assertGameAsItWas()

    def test_a_short_update_shows_no_line(self):
        publisher = self.work / "publisher"
        write_source_tree(publisher, SAMPLE_TREE)
        run = Run(self.patch_of(publisher), self.game, self.registry)
        exit_code, stdout, terminal = run.finish()
        self.assertEqual(exit_code, 0, terminal)
        self.assertIn(COMPLETE, stdout)
        self.assertNotIn(UPDATING.decode(), terminal)
        self.assertNotIn("\r", terminal)


    def test_diff_shows_files_and_bytes_on_a_terminal_only(self):
        old, new = self.work / "old", self.work / "new"
        write_source_tree(old, SAMPLE_TREE)
        write_source_tree(new, [SourceFile(file.path, file.content + b"!", file.access_ns, file.write_ns)
                                for file in SAMPLE_TREE])
        total = sum(len(file.content) + 1 for file in SAMPLE_TREE) / 1e6
        for terminal in (True, False):
            with self.subTest(terminal=terminal):
                patch = self.work / f"patch-{terminal}"
                patch.write_bytes(b"MZ")
                command = [str(self.program.path), "--diff", str(old / "src"), str(new / "src"), str(patch)]
                exit_code, _, stderr = Run(None, self.work, self.registry, terminal, command).finish()
                self.assertEqual(exit_code, 0, stderr)
                if terminal:
                    self.assertIn(f"\r{len(SAMPLE_TREE)}/{len(SAMPLE_TREE)} files, {total:.1f}/{total:.1f} MB",
                                  stderr)
                    self.assertTrue(stderr.endswith(ERASE_LINE.decode()), stderr)
                else:
                    self.assertEqual(stderr, "")

    def test_pack_shows_files_and_bytes_below_its_trace_on_a_terminal_only(self):
        publisher = self.work / "publisher"
        write_source_tree(publisher, SAMPLE_TREE)
        total = sum(len(file.content) for file in SAMPLE_TREE) / 1e6
        traces = {}
        for terminal in (True, False):
            patch = self.work / f"patch-{terminal}"
            patch.write_bytes(b"MZ")
            command = [str(self.program.path), "-l", str(patch)]
            # One file after the other: the line is drawn between trace lines.
            with mock.patch.dict(os.environ, {"QUORVANE_JOBS": "1"}):
                exit_code, _, traces[terminal] = Run(None, publisher, self.registry, terminal, command).finish()
            self.assertEqual(exit_code, 0, traces[terminal])
        on_terminal, piped = traces[True], traces[False]
        # Off a terminal the trace alone, as it always was: a path a line.
        folders = {str(parent) for file in SAMPLE_TREE for parent in Path(file.path).parents} - {"."}
        self.assertEqual(len(piped.splitlines()), len(SAMPLE_TREE) + len(folders), piped)
        self.assertNotIn("\r", piped)
        self.assertNotIn("\x1b", piped)
        # On one the line counts every file and is erased at the end...
        self.assertIn(f"\r{len(SAMPLE_TREE)}/{len(SAMPLE_TREE)} files, {total:.1f}/{total:.1f} MB", on_terminal)
        self.assertTrue(on_terminal.endswith(ERASE_LINE.decode()), on_terminal)
        # ...and every trace line stands whole on a line of its own: without
        # the line's drawings the terminal shows the same trace.
        self.assertIsNone(re.search(r"\r[^\r\n]+\x1b\[K[^\r]", on_terminal), "a trace line after the line's text")
        drawings = re.compile(r"\r[^\r\n]*\x1b\[K")
        self.assertEqual(drawings.sub("", on_terminal.replace("\r\n", "\n")), piped)


if __name__ == "__main__":
    unittest.main()
