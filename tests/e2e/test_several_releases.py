"""One patch made by --diff from two old releases to a third: natively and
under Wine, it turns a folder of either old release, or of a mix of their
files, into exactly the new one, and fails with nothing changed, naming the
file, where a file is that of neither."""
import shutil
import tempfile
from pathlib import Path

from harness import CONFIRMATION, UPDATE_COMPLETE, UPDATE_FAILED, ProgramTestCase, windows_path
from patch_tree import SourceFile, diff_patch, mixed_content, read_index
from test_diff_patch import ENGINE, _edited, listed_records, make_release, release_state, tree_state


def _file(path, content, seconds):
    time = seconds * 1_000_000_000 + 1234500
    return SourceFile(path, content, time, time)


STAGE = mixed_content(60_000, 21)
SHARED = mixed_content(9_000, 22)
MOVED = mixed_content(5_000, 23)
THEME = mixed_content(4_000, 24)
# The first release; the second edits, moves and removes some of its files
# and adds others; the third (the new one) goes on from the second.
FIRST = (
    _file(ENGINE, b"MZ engine", 1_400_000_000),
    _file("readme.txt", b"Quorvane 1.0\r\n" * 40, 1_400_000_001),
    _file("data/stage.dat", STAGE, 1_400_000_002),
    _file("data/shared.dat", SHARED, 1_400_000_003),
    _file("data/a.bin", MOVED, 1_400_000_004),
    _file("music/theme.ogg", THEME, 1_400_000_005),
    _file("data/old/obsolete.bin", mixed_content(3_000, 25), 1_400_000_006),
    _file("data/old/gone.txt", b"dropped by the second release", 1_400_000_007),
)
SECOND = (
    FIRST[0],
    _file("readme.txt", b"Quorvane 1.1\r\n" * 40, 1_450_000_001),
    _file("data/stage.dat", _edited(STAGE, 1), 1_450_000_002),
    FIRST[3],
    _file("data/moved/a.bin", MOVED, 1_450_000_004),
    _file("music/theme.ogg", _edited(THEME, 2), 1_450_000_005),
    _file("data/old/obsolete.bin", mixed_content(3_100, 26), 1_450_000_006),
    _file("maps/island.map", b"an island" * 200, 1_450_000_008),
)
NEW = (
    FIRST[0],
    _file("readme.txt", b"Quorvane 1.2\r\n" * 40, 1_500_000_001),
    _file("data/stage.dat", _edited(_edited(STAGE, 1), 3), 1_500_000_002),
    _file("data/shared.dat", _edited(SHARED, 4), 1_500_000_003),
    SECOND[4],
    SECOND[5],
    SECOND[7],
    _file("maps/forest.map", b"a forest" * 300, 1_500_000_009),
)


class SeveralReleasesTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.first = make_release(self.work / "first", FIRST)
        self.second = make_release(self.work / "second", SECOND)
        self.new = make_release(self.work / "new", NEW)
        self.patch = self.program.make_carrier(self.work)
        made = diff_patch([self.first, self.second], self.new, self.patch)
        self.assertEqual(made.returncode, 0, made.stderr.decode(errors="replace"))
        self.elsewhere = self.work / "downloads"
        self.elsewhere.mkdir()

    def game_of(self, release):
        game = Path(tempfile.mkdtemp(dir=self.work)) / "game"
        shutil.copytree(release, game)
        return game

    def apply(self, game):
        self.program.set_install_dir(windows_path(game))
        return self.program.run([], cwd=self.elsewhere, executable=self.patch)

    def test_patch_carries_each_old_content_once(self):
        """A file that both old releases have alike is one delta; one that
        differs in each has a way from each; a file that the second release
        already has as the new one is a copy onto itself for it; a path
        removed with other contents in each is a removal of each."""
        entries = read_index(self.patch.read_bytes())
        kinds = {}
        for tag, path, _, _, _ in entries:
            kinds.setdefault(path, []).append(tag)
        self.assertEqual(kinds[".\\data\\shared.dat"], [b"dlta"])
        self.assertEqual(kinds[".\\data\\stage.dat"], [b"dlta", b"or dlta"])
        self.assertEqual(kinds[".\\music\\theme.ogg"], [b"dlta", b"or copy"])
        # The moved file, from its old path for the first release, onto
        # itself for the second, which holds it already.
        self.assertEqual(kinds[".\\data\\moved\\a.bin"], [b"copy", b"or copy"])
        self.assertEqual(kinds[".\\data\\old\\obsolete.bin"], [b"remv", b"or remv"])
        self.assertEqual(kinds[".\\data\\old\\gone.txt"], [b"remv"])
        # The island map only the first release lacks: whole, for it, last.
        self.assertEqual(kinds[".\\maps\\island.map"], [b"copy", b"or file"])

    def test_either_old_release_or_a_mix_becomes_the_new_one(self):
        def mix(game):
            # The first release, with some of the second's files over it, as
            # a partial manual update leaves it.
            for path in ("data/stage.dat", "data/old/obsolete.bin", "maps/island.map"):
                (game / path).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(self.second / path, game / path)
            (game / "data/old/gone.txt").unlink()

        cases = [("the first release", self.first, None), ("the second release", self.second, None),
                 ("a mix of both", self.first, mix)]
        for name, release, spoil in cases:
            with self.subTest(name):
                game = self.game_of(release)
                if spoil:
                    spoil(game)
                self.assertShown(self.apply(game), [CONFIRMATION, UPDATE_COMPLETE])
                self.assertEqual(tree_state(game), release_state(NEW))

    def test_a_file_of_neither_release_fails_with_nothing_changed_and_named(self):
        def foreign_stage(game):
            (game / "data/stage.dat").write_bytes(_edited(STAGE, 9))

        def foreign_removal(game):
            (game / "data/old/obsolete.bin").write_bytes(b"a player's own file")

        def missing_stage(game):
            (game / "data/stage.dat").unlink()

        cases = [("a changed file", foreign_stage, ".\\data\\stage.dat"),
                 ("a missing file", missing_stage, ".\\data\\stage.dat"),
                 ("a file to remove of neither release", foreign_removal, ".\\data\\old\\obsolete.bin")]
        for name, spoil, named in cases:
            with self.subTest(name):
                game = self.game_of(self.second)
                spoil(game)
                before = tree_state(game)
                result = self.apply(game)
                self.assertShown(result, [CONFIRMATION, UPDATE_FAILED])
                self.assertEqual(tree_state(game), before)
                self.assertTrue(any(line.startswith(named + ":") for line in result.trace), result.trace)

    def test_list_and_check_show_the_alternatives(self):
        if self.program.under_wine:
            self.skipTest("only the native program has the publisher's options")
        listing = self.program.run(["--list", self.patch], cwd=self.work)
        self.assertEqual(listing.exit_code, 0, listing.stderr)
        lines = [line.split("\t") for line in listing.stdout.splitlines()]
        stage = [fields[4] for fields in lines if fields[0] == ".\\data\\stage.dat"]
        self.assertEqual(stage, ["delta", "or delta"])
        self.assertEqual(lines[-1][-1], "5 alternatives")
        self.assertEqual(listed_records(listing.stdout)[".\\data\\old\\obsolete.bin"][0], "or removal")
        for game, words in ((self.first, "5 files with several old contents: 4 as the earliest release's, "
                                         "0 as a later one's, 1 made whole"),
                            (self.second, ": 1 as the earliest release's, 4 as a later one's, 0 made whole")):
            with self.subTest(game=game.parent.name):
                checked = self.program.run(["--check", self.patch, game], cwd=self.work)
                self.assertEqual(checked.exit_code, 0, checked.stdout + checked.stderr)
                self.assertIn(words, checked.stdout)
        mixed = self.game_of(self.first)
        shutil.copy2(self.second / "data/stage.dat", mixed / "data/stage.dat")
        checked = self.program.run(["--check", self.patch, mixed], cwd=self.work)
        self.assertEqual(checked.exit_code, 0, checked.stdout + checked.stderr)
        self.assertIn(": 3 as the earliest release's, 1 as a later one's, 1 made whole", checked.stdout)
        (mixed / "data/stage.dat").write_bytes(b"neither")
        checked = self.program.run(["--check", self.patch, mixed], cwd=self.work)
        self.assertEqual(checked.exit_code, 1)
        self.assertIn(".\\data\\stage.dat: not the file of any of the releases", checked.stderr)
