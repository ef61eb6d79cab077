"""Update patches made by --diff: the native program compares two releases'
folders and appends the package to a copy of the program under test; that
program, natively or under Wine, applies it to a game folder holding the
old release. The patch must turn the old release into the new one exactly,
and fail with nothing changed on a folder that does not hold the old
release."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import zlib
from pathlib import Path

from harness import CONFIRMATION, UPDATE_COMPLETE, UPDATE_FAILED, ProgramTestCase, windows_path
from patch_tree import (SourceFile, diff_patch, mixed_content, package_path, read_index,
                        write_source_tree)

ENGINE = "zanthe.exe"


def _time(seconds):
    return seconds * 1_000_000_000 + 1234500


def _edited(content, seed):
    """`content` as a new release changes it: some bytes changed in place,
    a run inserted and one dropped, so that a delta is far smaller."""
    edited = bytearray(content)
    for at in range(seed * 37 % 500, len(edited), 4099):
        edited[at] ^= 0x5A
    middle = len(edited) // 2
    return bytes(edited[:middle]) + b"inserted by the new release " * 8 + bytes(edited[middle + 700:])


STAGE1 = mixed_content(60_000, 1)
OLD_RELEASE = (
    SourceFile(ENGINE, b"MZ engine", _time(1_400_000_000), _time(1_400_000_000)),
    SourceFile("readme.txt", b"Quorvane 1.0.2\r\n" * 40, _time(1_400_000_001), _time(1_400_000_001)),
    SourceFile("data/levels/stage1.dat", STAGE1, _time(1_400_000_002), _time(1_400_000_002)),
    SourceFile("data/levels/stage2.dat", mixed_content(9_000, 2), _time(1_400_000_003), _time(1_400_000_003)),
    SourceFile("data/old/obsolete.bin", mixed_content(3_000, 3), _time(1_400_000_004), _time(1_400_000_004)),
    SourceFile("data/old/deeper/gone.txt", b"dropped", _time(1_400_000_005), _time(1_400_000_005)),
    SourceFile("music/theme.ogg", mixed_content(4_000, 4)[::-1], _time(1_400_000_006), _time(1_400_000_006)),
    SourceFile("セーブ/設定.ini", "[表示]\r\n幅=1280\r\n".encode("utf-8") * 20, _time(1_400_000_007),
               _time(1_400_000_007)),
)
NEW_RELEASE = (
    OLD_RELEASE[0],
    SourceFile("readme.txt", b"Quorvane 1.0.3\r\n" * 40, _time(1_500_000_001), _time(1_500_000_001)),
    SourceFile("data/levels/stage1.dat", _edited(STAGE1, 1), _time(1_500_000_002), _time(1_500_000_002)),
    OLD_RELEASE[3],
    SourceFile("data/levels/stage3.dat", mixed_content(7_000, 5), _time(1_500_000_008), _time(1_500_000_008)),
    # Unrelated content: a delta is no smaller, so the file travels whole.
    SourceFile("music/theme.ogg", bytes(range(256)) * 3 + b"new theme", _time(1_500_000_006), _time(1_500_000_006)),
    OLD_RELEASE[7],
    SourceFile("maps/new/island.map", b"new map" * 100, _time(1_500_000_009), _time(1_500_000_009)),
)


def _file(path, content, seconds):
    return SourceFile(path, content, _time(seconds), _time(seconds))


MOVED = mixed_content(5_000, 11)
SWAPPED = (mixed_content(4_000, 12), mixed_content(4_100, 13))
CHAINED = (mixed_content(3_000, 14), mixed_content(3_100, 15))
TEXTURE = mixed_content(20_000, 16)
LEVEL = mixed_content(40_000, 17)
# A release that moves, swaps, chains (c1 -> c2 -> c3) and renames files,
# and holds two names that Windows takes for one, as a Linux build may.
MOVES_OLD = (
    _file(ENGINE, b"MZ engine", 1_400_000_000),
    _file("data/a.bin", MOVED, 1_400_000_001),
    _file("x.dat", SWAPPED[0], 1_400_000_002),
    _file("y.dat", SWAPPED[1], 1_400_000_003),
    _file("c1", CHAINED[0], 1_400_000_004),
    _file("c2", CHAINED[1], 1_400_000_005),
    _file("gfx/tex.png", TEXTURE, 1_400_000_006),
    _file("gfx/Shadow.png", b"shadow, first", 1_400_000_007),
    _file("gfx/shadow.png", b"shadow, second one", 1_400_000_008),
    _file("levels/level.dat", LEVEL, 1_400_000_009),
)
MOVES_NEW = (
    MOVES_OLD[0],
    _file("data/moved/a.bin", MOVED, 1_500_000_001),
    _file("x.dat", SWAPPED[1], 1_500_000_002),
    _file("y.dat", SWAPPED[0], 1_500_000_003),
    _file("c2", CHAINED[0], 1_500_000_004),
    _file("c3", CHAINED[1], 1_500_000_005),
    _file("art/tex.png", _edited(TEXTURE, 3), 1_500_000_006),
    _file("maps/stage1.map", _edited(LEVEL, 4), 1_500_000_009),
)
MOVES_EMPTY_FOLDERS = ("saves", "screenshots/2026")


def listed_records(listing):
    """{path: (kind, base path or None, compressed size)} of a --list
    output, the totals line and the work summary's line left out."""
    records = {}
    for line in listing.splitlines()[:-1]:
        fields = line.split("\t")
        if fields[4] == "work":
            continue  # the work summary's line
        base = fields[7] if fields[4] in ("delta", "copy") and len(fields) > 7 else None
        records[fields[0]] = (fields[4], base, fields[2])
    return records


def tree_state(folder):
    """Every file and folder below `folder`, by "/" path: a file's content
    and last-write time, a folder as None, a link as its target."""
    state = {}
    for path in Path(folder).rglob("*"):
        key = path.relative_to(folder).as_posix()
        if path.is_symlink():
            state[key] = ("link", os.readlink(path))
        elif path.is_file():
            state[key] = (path.read_bytes(), path.stat().st_mtime_ns)
        else:
            state[key] = None
    return state


def release_state(files):
    """tree_state of a folder holding exactly `files`."""
    state = {}
    for file in files:
        parts = file.path.split("/")
        for depth in range(1, len(parts)):
            state["/".join(parts[:depth])] = None
        state[file.path] = (file.content, file.write_ns)
    return state


def read_records(carrier):
    """(tag, package path, size in bytes) of each record of the package at
    the end of `carrier`: from its index, the size of the record's data;
    without one, a "file" record ends with a zlib stream after its times, a
    "dlta" record with three streams whose lengths it gives after the old
    and new files' sizes and CRC-32s, a "remv" record with the old file's
    size and CRC-32."""
    index = read_index(carrier)
    if index is not None:
        return [(tag, path, length) for tag, path, _, _, length in index]
    end = len(carrier) - 8
    tag, payload_length = struct.unpack_from("<4sI", carrier, end)
    if tag != b"feof":
        raise ValueError("no package trailer")
    at, records = end - payload_length, []
    while at < end:
        tag, units = struct.unpack_from("<4sH", carrier, at)
        if tag == b"work":
            break  # the work summary, after the last record
        path = carrier[at + 6:at + 6 + 2 * units].decode("utf-16-le")
        fields = at + 6 + 2 * units
        if tag == b"file":
            inflater = zlib.decompressobj()
            inflater.decompress(carrier[fields + 24:end])
            if not inflater.eof:
                raise ValueError(f"the stream of {path} does not end")
            after = end - len(inflater.unused_data)
        elif tag == b"dlta":
            streams = fields + 24 + 2 * 12
            after = streams + 12 + sum(struct.unpack_from("<3I", carrier, streams))
        elif tag == b"remv":
            after = fields + 12
        else:
            raise ValueError(f"no record tag at offset {at}")
        records.append((tag, path, after - at))
        at = after
    return records


def settle_access_times(folder):
    """Reads every file below `folder` once. Records carry last-access
    times, which the first read of a file moves; after this, runs that read
    the files again see the same times."""
    for path in Path(folder).rglob("*"):
        if path.is_file():
            path.read_bytes()


def make_release(folder, files):
    """Writes `files` into `folder` with their times, as write_source_tree
    writes "src", and returns the folder."""
    src = write_source_tree(folder, files)
    released = Path(folder, "release")
    src.rename(released)
    return released


class DiffPatchTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.old = make_release(self.work / "old", OLD_RELEASE)
        self.new = make_release(self.work / "new", NEW_RELEASE)
        self.game = self.work / "game"
        shutil.copytree(self.old, self.game, symlinks=True)
        self.program.set_install_dir(windows_path(self.game))
        self.elsewhere = self.work / "downloads"
        self.elsewhere.mkdir()

    def make_diff_patch(self):
        patch = self.program.make_carrier(self.work)
        result = diff_patch(self.old, self.new, patch)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return patch

    def apply(self, patch):
        return self.program.run([], cwd=self.elsewhere, executable=patch)

    def test_patch_turns_the_old_release_into_the_new_one(self):
        patch = self.make_diff_patch()
        self.assertShown(self.apply(patch), [CONFIRMATION, UPDATE_COMPLETE])
        # Every file of the new release with its content and last-write time,
        # nothing of the old release's that the new one lacks, folders too.
        self.assertEqual(tree_state(self.game), release_state(NEW_RELEASE))

    def test_a_damaged_index_fails_with_nothing_changed(self):
        """A byte of the index's stream changed, or its data one byte
        short: the update refuses the patch before it stages anything, and
        --verify (natively) names the index."""
        patch = self.make_diff_patch()
        carrier = patch.read_bytes()
        end = len(carrier) - 8
        (payload_length,) = struct.unpack_from("<I", carrier, end + 4)
        start = end - payload_length
        flipped = bytearray(carrier)
        flipped[start + 20] ^= 0x40
        short = carrier[:end - 1] + b"feof" + struct.pack("<I", payload_length - 1)
        before = tree_state(self.game)
        for name, damaged in (("a byte of the index changed", bytes(flipped)), ("the data a byte short", short)):
            with self.subTest(name):
                patch.write_bytes(damaged)
                self.assertShown(self.apply(patch), [CONFIRMATION, UPDATE_FAILED])
                self.assertEqual(tree_state(self.game), before)
                if not self.program.under_wine:  # only the native program has --verify
                    verify = self.program.run(["--verify", patch], cwd=self.work)
                    self.assertEqual(verify.exit_code, 1)
                    self.assertIn("the package's index is damaged", verify.stderr)

    def test_update_fails_with_nothing_changed_on_a_folder_that_is_not_the_old_release(self):
        def changed_base(game):
            (game / "data/levels/stage1.dat").write_bytes(_edited(STAGE1, 2))

        def same_size_other_bytes(game):
            # A byte that the new release keeps: the rebuild's result then
            # differs. (One that it drops, the base is never asked for.)
            content = bytearray(STAGE1)
            content[10_000] ^= 1
            (game / "data/levels/stage1.dat").write_bytes(bytes(content))

        def missing_base(game):
            (game / "data/levels/stage1.dat").unlink()

        def base_behind_a_link(game):
            # The same bytes, but reached through a link to outside the game.
            outside = self.work / "outside.dat"
            outside.write_bytes(STAGE1)
            (game / "data/levels/stage1.dat").unlink()
            (game / "data/levels/stage1.dat").symlink_to(outside)

        def removed_folder_behind_a_link(game):
            # The files to remove, the same bytes, in a folder outside the
            # game that a link stands for.
            outside = Path(tempfile.mkdtemp(dir=self.work)) / "old"
            shutil.move(game / "data/old", outside)
            (game / "data/old").symlink_to(outside)

        def removed_file_changed(game):
            (game / "data/old/obsolete.bin").write_bytes(b"a player's own file")

        cases = [
            ("a changed base file", changed_base),
            ("a base file of the same size with one bit changed", same_size_other_bytes),
            ("a missing base file", missing_base),
            ("a file to remove that differs from the old release's", removed_file_changed),
        ]
        # Wine shows a Unix link as the file or folder it leads to, so only
        # the native program meets these as links.
        if not self.program.under_wine:
            cases += [
                ("a base file that is a link", base_behind_a_link),
                ("files to remove behind a link to a folder outside the game", removed_folder_behind_a_link),
            ]
        patch = self.make_diff_patch()
        for name, spoil in cases:
            with self.subTest(name):
                game = Path(tempfile.mkdtemp(dir=self.work)) / "game"
                shutil.copytree(self.old, game, symlinks=True)
                spoil(game)
                # Everything below the test's folder: the game, and what
                # links in it lead to.
                before = tree_state(game.parent.parent)
                self.program.set_install_dir(windows_path(game))
                self.assertShown(self.apply(patch), [CONFIRMATION, UPDATE_FAILED])
                self.assertEqual(tree_state(game.parent.parent), before)


def make_moves_patch(test):
    """Writes the moves releases into `test`'s work folder (test.old,
    test.new) and their --diff patch into a copy of the program under test
    (test.patch); gives --diff's line of totals."""
    test.old = make_release(test.work / "old", MOVES_OLD)
    test.new = make_release(test.work / "new", MOVES_NEW)
    for folder in MOVES_EMPTY_FOLDERS:
        (test.new / folder).mkdir(parents=True)
    test.patch = test.program.make_carrier(test.work)
    result = diff_patch(test.old, test.new, test.patch)
    test.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
    return result.stdout.decode()


class MovesTest(ProgramTestCase):
    """A --diff patch between releases that move, swap, chain and rename
    files, read back by --list, --verify and --check: the native program's
    alone."""

    def setUp(self):
        super().setUp()
        if self.program.under_wine:
            self.skipTest("only the native program has the publisher's options")
        self.totals = make_moves_patch(self)

    def run_tool(self, *words):
        return self.program.run(list(words), cwd=self.work)

    def test_each_file_comes_from_where_players_have_it(self):
        listing = self.run_tool("--list", self.patch)
        self.assertEqual(listing.exit_code, 0, listing.stderr)
        records = listed_records(listing.stdout)
        kinds = {path: (kind, base) for path, (kind, base, _) in records.items()}
        self.assertEqual({path: kinds[path] for path in kinds if kinds[path][0] != "removal"}, {
            ".\\data\\moved\\a.bin": ("copy", ".\\data\\a.bin"),
            ".\\x.dat": ("copy", ".\\y.dat"),
            ".\\y.dat": ("copy", ".\\x.dat"),
            ".\\c2": ("copy", ".\\c1"),
            ".\\c3": ("copy", ".\\c2"),
            ".\\art\\tex.png": ("delta", ".\\gfx\\tex.png"),
            ".\\maps\\stage1.map": ("delta", ".\\levels\\level.dat"),
            ".\\saves": ("folder", None),
            ".\\screenshots\\2026": ("folder", None),
        })
        # The file a chain's first step drops, the renamed ones' old names,
        # and of the two names Windows takes for one, one removal only.
        removed = sorted(path.lower() for path, (kind, _) in kinds.items() if kind == "removal")
        self.assertEqual(removed, [".\\c1", ".\\data\\a.bin", ".\\gfx\\shadow.png", ".\\gfx\\tex.png",
                                   ".\\levels\\level.dat"])
        # Copies carry no content; the renamed files' deltas a fraction of it.
        self.assertEqual({records[path][2] for path in kinds if kinds[path][0] == "copy"}, {"0"})
        self.assertLess(int(records[".\\art\\tex.png"][2]), len(TEXTURE) // 5)
        self.assertLess(int(records[".\\maps\\stage1.map"][2]), len(LEVEL) // 5)
        self.assertRegex(self.totals, r": 0 whole, 0 deltas, 2 deltas from another path, 5 copies from another path, "
                                      r"2 empty folders, 5 removed, ")

    def test_index_weighs_each_record_by_what_the_update_reads_and_writes(self):
        """The index, one entry a record in package order, weighs a copy, a delta, a folder and a removal by the work
        they cause, not by their few bytes in the patch (--verify, in the
        next test, checks each entry's bytes against its record)."""
        listing = self.run_tool("--list", self.patch).stdout.splitlines()
        folder_work = 4096
        expected = []
        for line in listing[:-2]:
            fields = line.split("\t")
            kind = fields[4]
            if kind in ("copy", "delta"):  # the file written and its base read
                expected.append(int(fields[1]) + int(fields[5]))
            elif kind == "removal":  # the file checked
                expected.append(int(fields[5]))
            else:
                self.assertEqual(kind, "folder", line)
                expected.append(folder_work)
        index = read_index(self.patch.read_bytes())
        self.assertEqual([work for _, _, _, work, _ in index], expected)
        self.assertEqual(listing[-2], f"-\t-\t-\t-\twork\t{len(expected)}\t{sum(expected)}")

    def test_a_moved_file_smaller_than_its_copy_record_travels_whole_and_verifies(self):
        """A file of a few bytes under another name costs less whole than as
        a copy of its base; its record is then weighed as a whole file."""
        old = make_release(self.work / "tiny-old", (_file(ENGINE, b"MZ engine", 1), _file("a/tiny.txt", b"tiny", 2)))
        new = make_release(self.work / "tiny-new", (_file(ENGINE, b"MZ engine", 1), _file("b/tiny.txt", b"tiny", 3)))
        patch = self.program.make_carrier(self.work, name="tiny")
        made = diff_patch(old, new, patch)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        self.assertRegex(made.stdout.decode(), r": 1 whole, 0 deltas, 0 deltas from another path, 0 copies ")
        self.assertEqual([work for _, _, _, work, _ in read_index(patch.read_bytes())], [len(b"tiny"), len(b"tiny")])
        verify = self.run_tool("--verify", patch)
        self.assertEqual(verify.exit_code, 0, verify.stderr)

    def test_patch_verifies_and_checks_clean_against_the_old_release_only(self):
        verify = self.run_tool("--verify", self.patch)
        self.assertEqual(verify.exit_code, 0, verify.stderr)
        self.assertRegex(verify.stdout, r": 7 files, 5 removals, 2 folders, ")
        check = self.run_tool("--check", self.patch, self.old)
        self.assertEqual(check.exit_code, 0, check.stderr)
        self.assertRegex(check.stdout, r"0 whole files, 2 deltas, 5 copies, 2 folders, 5 removals\n")
        self.assertEqual(self.run_tool("--check", self.patch, self.new).exit_code, 1)

    def test_check_names_the_base_that_differs(self):
        def altered(path, content):
            def spoil(game):
                (game / path).write_bytes(content)
            return spoil

        def missing(path):
            return lambda game: (game / path).unlink()

        cases = [
            ("a moved file's source altered", altered("data/a.bin", b"a player's own file"),
             r"\.\\data\\moved\\a\.bin: its base \.\\data\\a\.bin: not the file this patch was made from: "
             r"19 bytes, not 5000 bytes"),
            ("a swapped file altered in place", altered("y.dat", SWAPPED[1][:-1] + b"!"),
             r"\.\\x\.dat: its base \.\\y\.dat: not the file this patch was made from: its CRC-32 is "),
            ("a renamed file's namesake missing", missing("gfx/tex.png"),
             r"\.\\art\\tex\.png: its base \.\\gfx\\tex\.png: missing"),
        ]
        for name, spoil, named in cases:
            with self.subTest(name):
                game = Path(tempfile.mkdtemp(dir=self.work)) / "game"
                shutil.copytree(self.old, game)
                spoil(game)
                before = tree_state(game)
                check = self.run_tool("--check", self.patch, game)
                self.assertEqual(check.exit_code, 1, check.stdout)
                self.assertRegex(check.stderr, r"would not apply to .*: " + named)
                self.assertEqual(tree_state(game), before)

    def test_patch_bytes_do_not_depend_on_the_number_of_workers(self):
        settle_access_times(self.new)
        patches = []
        for workers in ("1", "3"):
            patch = self.program.make_carrier(self.work, name="patch-" + workers)
            result = diff_patch(self.old, self.new, patch, env={"QUORVANE_JOBS": workers})
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            patches.append(patch.read_bytes())
        self.assertEqual(patches[1], patches[0])


class MovesApplyTest(ProgramTestCase):
    """The update applies a --diff patch that moves, swaps, chains and
    renames files and makes empty folders: natively and under Wine, OLD
    becomes exactly NEW; a folder that is not OLD stays as it was."""

    def setUp(self):
        super().setUp()
        make_moves_patch(self)
        self.elsewhere = self.work / "downloads"
        self.elsewhere.mkdir()

    def old_game(self):
        """A game folder holding OLD as a Windows folder holds it: of the
        two names Windows takes for one, the later."""
        game = Path(tempfile.mkdtemp(dir=self.work)) / "game"
        shutil.copytree(self.old, game)
        (game / "gfx/Shadow.png").unlink()
        return game

    def apply(self, game):
        self.program.set_install_dir(windows_path(game))
        return self.program.run([], cwd=self.elsewhere, executable=self.patch)

    def test_patch_turns_the_old_release_into_the_new_one(self):
        game = self.old_game()
        self.assertShown(self.apply(game), [CONFIRMATION, UPDATE_COMPLETE])
        expected = release_state(MOVES_NEW)
        for folder in MOVES_EMPTY_FOLDERS:
            parts = folder.split("/")
            for depth in range(1, len(parts) + 1):
                expected["/".join(parts[:depth])] = None
        self.assertEqual(tree_state(game), expected)
        # Run again on its result, the patch completes and changes nothing:
        # each copy and delta finds its result in place, whatever its base.
        self.assertShown(self.apply(game), [CONFIRMATION, UPDATE_COMPLETE])
        self.assertEqual(tree_state(game), expected)

    def test_update_fails_with_nothing_changed_on_a_folder_that_is_not_the_old_release(self):
        def altered(path, content):
            return lambda game: (game / path).write_bytes(content)

        cases = [
            ("a moved file's source altered", altered("data/a.bin", b"a player's own file")),
            ("a swapped file altered in place", altered("y.dat", SWAPPED[1][:-1] + b"!")),
            ("a chain's middle missing", lambda game: (game / "c2").unlink()),
        ]
        for name, spoil in cases:
            with self.subTest(name):
                game = self.old_game()
                spoil(game)
                before = tree_state(game)
                self.assertShown(self.apply(game), [CONFIRMATION, UPDATE_FAILED])
                self.assertEqual(tree_state(game), before)


class DiffToolTest(ProgramTestCase):
    """What --diff writes, its command line and its failures: the native
    program's alone."""

    def setUp(self):
        super().setUp()
        if self.program.under_wine:
            self.skipTest("only the native program has the publisher's options")
        self.old = make_release(self.work / "old", OLD_RELEASE)
        self.new = make_release(self.work / "new", NEW_RELEASE)
        self.target = self.program.make_carrier(self.work)
        self.before = self.target.read_bytes()

    def make_diff_patch(self):
        result = diff_patch(self.old, self.new, self.target)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        return self.target

    def test_patch_holds_only_what_changed_in_the_plans_order(self):
        patch = self.make_diff_patch()
        records = read_records(patch.read_bytes())
        stage1 = package_path(NEW_RELEASE[2])
        # New files whole, then changed ones, then removals, each in the
        # walk's order, which is NTFS's: names by their upper-case letters.
        # The identical engine, stage2 and settings are not in the patch.
        self.assertEqual([path for _, path, _ in records], [
            ".\\data\\levels\\stage3.dat", ".\\maps\\new\\island.map",
            stage1, ".\\music\\theme.ogg", ".\\readme.txt",
            ".\\data\\old\\deeper\\gone.txt", ".\\data\\old\\obsolete.bin"])
        kinds = {path: tag for tag, path, _ in records}
        self.assertEqual([kinds[path] for path in (".\\data\\levels\\stage3.dat", ".\\maps\\new\\island.map")],
                         [b"file", b"file"])
        # The edited stage as a delta far smaller than the file; the theme,
        # whose new content has nothing of the old, whole.
        self.assertEqual(kinds[stage1], b"dlta")
        self.assertLess(dict((path, size) for _, path, size in records)[stage1], len(STAGE1) // 10)
        self.assertEqual(kinds[".\\music\\theme.ogg"], b"file")
        self.assertEqual(kinds[".\\data\\old\\obsolete.bin"], b"remv")

    def test_patch_checks_clean_against_the_old_release_only(self):
        patch = self.make_diff_patch()
        for game, exit_code in ((self.old, 0), (self.new, 1)):
            with self.subTest(game=game.parent.name):
                result = self.program.run(["--check", patch, game], cwd=self.work)
                self.assertEqual(result.exit_code, exit_code, result.stdout + result.stderr)

    def test_patch_bytes_do_not_depend_on_the_number_of_workers(self):
        settle_access_times(self.new)
        patches = []
        for workers in ("1", "2", "8"):
            patch = self.program.make_carrier(self.work, name="patch-" + workers)
            result = diff_patch(self.old, self.new, patch, env={"QUORVANE_JOBS": workers})
            self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
            patches.append(patch.read_bytes())
        self.assertEqual(patches[1], patches[0])
        self.assertEqual(patches[2], patches[0])

    def test_same_patch_however_the_folders_are_written(self):
        settle_access_times(self.new)
        patches = []
        for old, new in ((self.old, self.new), (f"{self.old}/", f"{self.new}/"),
                         ("old/release", "new/release"), ("./old/release/", "./new/release/")):
            with self.subTest(old=str(old), new=str(new)):
                patch = self.program.make_carrier(self.work, name="patch-%d" % len(patches))
                result = diff_patch(old, new, patch, cwd=self.work)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                patches.append(patch.read_bytes())
                self.assertEqual(patches[-1], patches[0])

    def test_wrong_folders_and_names_fail_with_the_target_unchanged(self):
        file_for_folder = make_release(self.work / "kind", [
            *OLD_RELEASE[:4], SourceFile("data/old", b"now a file", _time(1), _time(1))])
        one_name = make_release(self.work / "one-name", [
            *NEW_RELEASE, SourceFile("music/Theme.ogg", b"another theme", _time(1), _time(1))])
        cases = [
            # (OLD, NEW, exit code, pattern of standard error)
            (self.work / "missing", self.new, 1, r"missing: not a folder"),
            (self.old, self.work / "missing", 1, r"missing: not a folder"),
            (self.old, self.target, 1, r"not a folder"),
            (self.old, file_for_folder, 1, r'"\.\\data\\old" in OLD and "\.\\data\\old" in NEW are a file in one '
                                           r"and a folder in the other"),
            (self.old, one_name, 1, r'"\.\\music\\(Theme|theme)\.ogg" and "\.\\music\\(Theme|theme)\.ogg" '
                                    r"in NEW are one name to Windows"),
        ]
        for old, new, exit_code, error in cases:
            with self.subTest(old=old.name, new=new.name):
                result = diff_patch(old, new, self.target)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, exit_code, stderr)
                self.assertRegex(stderr, r"^quorvane-update: .*" + error)
                self.assertEqual(self.target.read_bytes(), self.before)

    def test_a_patch_that_would_reach_four_gib_fails_naming_the_limit(self):
        # Sparse targets: one already at the limit, one whose package would
        # take it there. Each is left exactly as it was.
        for size, error in ((4 << 30, r"too large to carry a package: a patch stays below 4 GiB"),
                            ((4 << 30) - 100, r"the package could not be written whole")):
            with self.subTest(size=size):
                marker = b"end of the old target"
                with open(self.target, "wb") as stream:
                    stream.truncate(size - len(marker))
                    stream.seek(0, os.SEEK_END)
                    stream.write(marker)
                result = diff_patch(self.old, self.new, self.target)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 1, stderr)
                self.assertRegex(stderr, error)
                self.assertIn("4 GiB", stderr)
                self.assertEqual(self.target.stat().st_size, size)
                with open(self.target, "rb") as stream:
                    stream.seek(-len(marker), os.SEEK_END)
                    self.assertEqual(stream.read(), marker)

    def test_usage_errors(self):
        for words in (["--diff"], ["--diff", "a", "b"]):
            with self.subTest(words=words):
                result = self.program.run(words, cwd=self.work)
                self.assertEqual(result.exit_code, 2, result.stderr)
                self.assertRegex(result.stderr,
                                 r"^quorvane-update: --diff takes OLD\.\.\. NEW PATCH \(see .*--help\)\n$")
        # More words are more old releases, each of which must be a folder.
        result = self.program.run(["--diff", self.old, "b", self.new, self.target], cwd=self.work)
        self.assertEqual(result.exit_code, 1, result.stderr)
        self.assertIn("b: not a folder", result.stderr)
        self.assertEqual(self.target.read_bytes(), self.before)

    def test_files_that_cannot_be_carried_are_left_out_and_named(self):
        def dangling_link(new):
            (new / "data/levels/unreadable.dat").symlink_to(self.work / "nowhere")

        def device_name(new):
            (new / "data/levels/nul.txt").write_bytes(b"Windows would open the device")

        cases = [
            ("a new file that cannot be read", dangling_link,
             r"left out, cannot be read: .*/spoiled/release/data/levels/unreadable\.dat\n"),
            ("a name that Windows reserves", device_name,
             r"left out, .*/spoiled/release/data/levels/nul\.txt: name not allowed in a package\n"),
        ]
        for name, spoil, named in cases:
            with self.subTest(name):
                new = self.work / "spoiled"
                shutil.rmtree(new, ignore_errors=True)
                shutil.copytree(self.new, new / "release", symlinks=True)
                spoil(new / "release")
                target = self.program.make_carrier(self.work, name="spoiled-patch")
                result = diff_patch(self.old, new / "release", target)
                stderr = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, 3, stderr)
                self.assertRegex(stderr, named)
                # The rest is a whole package, the same as without the file.
                self.assertEqual(target.read_bytes()[:len(self.before)], self.before)
                verify = self.program.run(["--verify", target], cwd=self.work)
                self.assertEqual(verify.exit_code, 0, verify.stderr)
                carried = [path for _, path, _ in read_records(target.read_bytes())]
                self.assertFalse([path for path in carried if "unreadable" in path or "nul.txt" in path], carried)

    def test_failed_write_cuts_the_target_back(self):
        disk = self.work / "disk"
        disk.mkdir()
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", disk], capture_output=True).returncode:
            self.skipTest("cannot mount a small tmpfs here")
        self.addCleanup(subprocess.run, ["umount", disk], capture_output=True)
        target = disk / "patch.exe"
        # The disk keeps one page free, less than the package needs.
        before = os.urandom(1024 * 1024 - 4096)
        target.write_bytes(before)
        result = diff_patch(self.old, self.new, target)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr.decode(errors="replace"), r"could not be written whole")
        self.assertEqual(target.read_bytes(), before)
