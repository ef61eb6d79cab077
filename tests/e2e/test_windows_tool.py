"""The publisher's tool for Windows (quorvane-update.exe) under Wine, beside
the native tool on the same folders: the same command line, output and exit
codes, and the same patch bytes from -l and --diff, with moves, removals,
non-Latin names and paths longer than Windows' 260 characters.

The environment names both programs (see tests/e2e/CMakeLists.txt):
QUORVANE_PROGRAM the Windows tool, QUORVANE_EMULATOR and
QUORVANE_WINEPREFIX how to run it, QUORVANE_NATIVE_PROGRAM the native tool.

The two see the same last-access and last-write times, which are set here,
but not the same creation time: the native tool reads the Linux file's birth
time, which no call can set, and Wine gives its last-write time instead. So
the patches are compared with every record's creation time blanked, and must
be the same in every other byte.
"""
import dataclasses
import os
import random
import re
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from patch_tree import SourceFile, _time, blank_creation_times, mixed_content, native_program, write_source_tree
from wine_backend import prepare, run_wine, wine_environment

RUN_TIMEOUT = 300  # seconds for one run of either tool
# A carrier for the patches: any file will do, and both tools append to a
# copy of the same one.
CARRIER = b"MZ stands in for the Windows program" + bytes(200)
# The tools run in a deep folder (Windows keeps the current folder within
# 260 characters), and a file's path relative to it, which fits, makes with
# it a full path past 260 characters, which only the "\\?\" form reaches.
DEEP = "深い-" + "d" * 110
LONG_NAME = "長い名前-" + "n" * 110 + ".dat"

OLD_RELEASE = (
    SourceFile("readme.txt", "Quorvane 1.0.2\r\n".encode("utf-8"), _time(1_500_000_000, 1), _time(1_400_000_000, 2)),
    SourceFile("data/levels/stage1.dat", mixed_content(40000, 1), _time(1_500_000_100, 3), _time(1_400_000_100, 4)),
    SourceFile("music/theme.ogg", mixed_content(9000, 2), _time(1_500_000_200, 5), _time(1_400_000_200, 6)),
    SourceFile("data/old_intro.bik", mixed_content(3000, 3), _time(1_500_000_300, 7), _time(1_400_000_300, 8)),
    SourceFile("retired/only.txt", b"the last file of its folder", _time(1_500_000_400, 9), _time(1_400_000_400, 1)),
    SourceFile("セーブ/設定.ini", "[表示]\r\n幅=1280\r\n".encode("utf-8") * 40,
               _time(1_500_000_500, 2), _time(1_400_000_500, 3)),
    SourceFile("levels/" + LONG_NAME, mixed_content(6000, 4), _time(1_500_000_600, 4), _time(1_400_000_600, 5)),
)

NEW_RELEASE = (
    # Changed: a delta against the old file.
    SourceFile("readme.txt", "Quorvane 1.0.3\r\n".encode("utf-8"), _time(1_600_000_000, 1), _time(1_600_000_000, 2)),
    SourceFile("data/levels/stage1.dat", mixed_content(40000, 1)[:30000] + b"patched" + mixed_content(40000, 1)[30000:],
               _time(1_600_000_100, 3), _time(1_600_000_100, 4)),
    # Moved: the same content at another path.
    SourceFile("sound/theme.ogg", mixed_content(9000, 2), _time(1_500_000_200, 5), _time(1_400_000_200, 6)),
    # Non-Latin names, changed and new.
    SourceFile("セーブ/設定.ini", "[表示]\r\n幅=1920\r\n".encode("utf-8") * 40,
               _time(1_600_000_500, 2), _time(1_600_000_500, 3)),
    SourceFile("Ελληνικά/χάρτης.dat", mixed_content(2000, 5), _time(1_600_000_700, 6), _time(1_600_000_700, 7)),
    # Past 260 characters where the releases lie (see DEEP).
    SourceFile("levels/" + LONG_NAME, mixed_content(6000, 4) + b"and more", _time(1_600_000_600, 4),
               _time(1_600_000_600, 5)),
    # data/old_intro.bik and retired/ are removed.
)


class WindowsToolTest(unittest.TestCase):
    """Runs each command line with both tools in twin folders and compares."""

    @classmethod
    def setUpClass(cls):
        cls.windows_tool = Path(os.environ["QUORVANE_PROGRAM"])
        cls.emulator = os.environ.get("QUORVANE_EMULATOR") or "wine"
        cls.prefix = Path(os.environ.get("QUORVANE_WINEPREFIX") or
                          Path(tempfile.gettempdir(), "quorvane-e2e-wineprefix"))
        prepare(cls.prefix, cls.emulator)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="quorvane-e2e-")
        self.addCleanup(temporary.cleanup)
        self.work = Path(temporary.name) / DEEP
        self.an_hour_ahead = (time.time_ns() + 3600 * 10**9) // 100 * 100
        self.work.mkdir(parents=True)

    def run_windows(self, args, cwd, env=None):
        """(exit code, stdout, stderr) of the Windows tool."""
        environment = wine_environment(self.prefix, env)
        exit_code, stdout, stderr = run_wine([self.emulator, str(self.windows_tool), *map(str, args)],
                                             environment, RUN_TIMEOUT, cwd)
        return exit_code, stdout, stderr

    def run_native(self, args, cwd, env=None):
        """(exit code, stdout, stderr) of the native tool, which reads the
        registry of the same prefix (user.reg) as the Windows tool."""
        environment = {**os.environ, **(env or {}), "WINEPREFIX": str(self.prefix)}
        result = subprocess.run([native_program(), *map(str, args)], cwd=cwd, capture_output=True,
                                timeout=RUN_TIMEOUT, env=environment, stdin=subprocess.DEVNULL)
        return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")

    def both(self, args, cwd, env=None):
        """Runs `args` with each tool in cwd/windows and cwd/native, twins
        that the caller filled alike; gives the two results."""
        return (self.run_windows(args, cwd / "windows", env), self.run_native(args, cwd / "native", env))

    def assertSamePatch(self, cwd):
        """The two tools' patch.exe are the same but for creation times."""
        windows, native = ((cwd / side / "patch.exe").read_bytes() for side in ("windows", "native"))
        self.assertGreater(len(windows), len(CARRIER) + 8, "no package was written")
        self.assertEqual(blank_creation_times(windows), blank_creation_times(native))

    def twin_folders(self, fill, base=None):
        """Two folders under `base` (default the deep work folder), each
        filled by fill(folder); gives `base`."""
        base = base or self.work
        for side in ("windows", "native"):
            fill(base / side)
        return base

    def releases(self, folder, old=OLD_RELEASE, new=NEW_RELEASE):
        """The releases "old" and "new" and a carrier in `folder`: the tools
        are given one-word paths, which both write alike in their messages.
        --diff reads a file before it reads its times, and a read moves a
        last-access time unless it is later than the file's last change and
        less than a day old (relatime): setting the times is a change, so the
        files are given last-access times an hour ahead, which each tool
        finds as they were set."""
        for name, files in (("old", old), ("new", new)):
            recent = [dataclasses.replace(file, access_ns=self.an_hour_ahead + index * 100)
                      for index, file in enumerate(files)]
            write_source_tree(folder / "written", recent).rename(folder / name)
        (folder / "patch.exe").write_bytes(CARRIER)

    def test_the_paths_lie_past_260_characters_as_windows_sees_them(self):
        # What the test is about: otherwise it proves nothing of long paths.
        windows_path = "Z:" + str((self.work / "windows" / "new" / "levels" / LONG_NAME)).replace("/", "\\")
        self.assertGreater(len(windows_path), 260)

    def test_diff_list_verify_and_check_match_the_native_tool(self):
        def fill(folder):
            self.releases(folder)
            (folder / "new" / "empty folder").mkdir()
        cwd = self.twin_folders(fill)
        (windows, native) = self.both(["--diff", "old", "new", "patch.exe"], cwd)
        self.assertEqual(windows[0], 0, windows[2])
        self.assertEqual(native[0], 0, native[2])
        self.assertEqual((windows[1], windows[2]), (native[1], native[2]))
        self.assertSamePatch(cwd)

        for option in ("--list", "--verify"):
            with self.subTest(option=option):
                windows, native = self.both([option, "patch.exe"], cwd)
                self.assertEqual(windows, native)
                self.assertEqual(windows[0], 0, windows[2])
        listed = self.run_windows(["--list", "patch.exe"], cwd / "windows")[1]
        kinds = {line.split("\t")[0]: line.split("\t")[4] for line in listed.splitlines() if line.count("\t") >= 4}
        self.assertEqual(kinds[".\\sound\\theme.ogg"], "copy")
        self.assertEqual(kinds[".\\data\\old_intro.bik"], "removal")
        self.assertEqual(kinds[".\\Ελληνικά\\χάρτης.dat"], "file")
        self.assertEqual(kinds[".\\levels\\" + LONG_NAME], "delta")

        # --check against the old release, then against a game folder whose
        # file differs from the one the patch was made from.
        windows, native = self.both(["--check", "patch.exe", "old"], cwd)
        self.assertEqual(windows, native)
        self.assertEqual(windows[0], 0, windows[2])
        for side in ("windows", "native"):
            (cwd / side / "old" / "levels" / LONG_NAME).write_bytes(b"not the old release's file")
        windows, native = self.both(["--check", "patch.exe", "old"], cwd)
        self.assertEqual(windows, native)
        self.assertEqual(windows[0], 1)
        self.assertIn(LONG_NAME + ": not the file this patch was made from", windows[2])

    def test_output_that_waits_on_disk_comes_back_whole(self):
        # A large file's delta inserts more than its streams hold in memory,
        # and the record behind it, made meanwhile by the second worker,
        # more than a waiting job holds: both wait in spill files beside the
        # patch, and must come back as the native tool's bytes.
        base = random.Random(7).randbytes(40 << 20)
        old = (SourceFile("archive.pak", base, 0, _time(1_400_000_000, 1)),)
        new = (SourceFile("archive.pak", base[:20 << 20] + random.Random(8).randbytes(6 << 20) + base[20 << 20:],
                          0, _time(1_600_000_000, 1)),
               SourceFile("zz-after.dat", random.Random(9).randbytes(8 << 20), 0, _time(1_600_000_000, 2)))
        cwd = self.twin_folders(lambda folder: self.releases(folder, old, new), self.work.parent)
        windows, native = self.both(["--diff", "old", "new", "patch.exe"], cwd, env={"QUORVANE_JOBS": "2"})
        self.assertEqual((windows[0], native[0]), (0, 0), windows[2] + native[2])
        self.assertSamePatch(cwd)
        verified = self.run_windows(["--verify", "patch.exe"], cwd / "windows")
        self.assertEqual(verified[0], 0, verified[2])

    def test_pack_mode_packs_the_native_tools_bytes(self):
        def fill(folder):
            write_source_tree(folder, OLD_RELEASE)
            (folder / "patch.exe").write_bytes(CARRIER)
        # Pack mode joins "src" to the current folder, and leaves out, on both
        # tools, a path that does not fit in 260 characters: a shallow folder.
        cwd = self.twin_folders(fill, self.work.parent)
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                # Afresh: reading a file moved its last-access time.
                self.twin_folders(fill, cwd)
                windows, native = self.both(["-l", "patch.exe"], cwd, env={"QUORVANE_JOBS": jobs})
                self.assertEqual((windows[0], native[0]), (0, 0), windows[2] + native[2])
                self.assertSamePatch(cwd)

    def test_command_line_errors_match_the_native_tool(self):
        cwd = self.twin_folders(lambda folder: folder.mkdir())
        usage_error = re.compile(r"^quorvane-update: .*--help.*\n$")
        cases = [
            # (words, exit code, standard error: a string or a pattern)
            (["--help"], 0, ""),
            (["--version"], 0, ""),
            (["--frobnicate"], 2, usage_error),
            (["--diff", "old", "new"], 2, usage_error),
            (["--check", "patch.exe"], 2, usage_error),
            (["--list", "missing.exe"], 1, re.compile(r"^quorvane-update: missing\.exe: cannot be opened: .*\n$")),
            (["--diff", "missing-old", "missing-new", "patch.exe"], 1, re.compile(r"missing-old")),
            # Apply mode, with no game in the registry's folder or here.
            ([], 1, "『Quorvane』更新プログラム: 『Quorvane』がインストールされていません。\n"),
        ]
        for words, exit_code, stderr in cases:
            with self.subTest(words=words):
                windows, native = self.both(words, cwd, env={"QUORVANE_JOBS": "2"})
                self.assertEqual(windows[0], exit_code, windows[2])
                self.assertEqual(windows[:2], native[:2])
                if isinstance(stderr, str):
                    self.assertEqual(windows[2], stderr)
                else:
                    self.assertRegex(windows[2], stderr)
        windows, native = self.both(["-l", "x.exe"], cwd, env={"QUORVANE_JOBS": "0"})
        self.assertEqual((windows[0], native[0]), (2, 2))
        self.assertEqual(windows[2], native[2])


if __name__ == "__main__":
    unittest.main()
