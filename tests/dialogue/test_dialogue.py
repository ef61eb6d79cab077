"""The Windows program's message boxes on a display, answered as a player
answers them: each box is found on the screen by its caption and answered
with a key press, and the program goes on with the answer it got.

The environment names the program (QUORVANE_PROGRAM, the 64-bit build),
the native program that packs the patches (QUORVANE_NATIVE_PROGRAM) and the
display tests' own Wine prefix (QUORVANE_DIALOGUE_PREFIX).
"""
import os
import re
import tempfile
import unittest
from pathlib import Path

import situations
from harness import CAPTION, CONFIRMATION, UPDATE_COMPLETE, Program
from patch_tree import SAMPLE_TREE, differences
from wine_backend import STRING, decode
from wine_display import IDNO, IDOK, IDYES, WineDisplay

# Return presses a box's default button: Yes in the question, OK elsewhere.
# "n" is the No button's access key. Escape is the progress window's Cancel.
YES, NO, OK, CANCEL = "Return", "n", "Return", "Escape"

# The progress window's status line and bar, as the relay trace gives what
# the program set in them (the controls' ids are the program's own).
STATUS_CONTROL, BAR_CONTROL = 0x64, 0x66
PBM_SETPOS = 0x402
SET_TEXT_CALL = re.compile(rf"^[0-9a-f]+:Call (?i:user32)\.SetDlgItemTextW\([0-9a-f]+,([0-9a-f]+),[0-9a-f]+ {STRING}\)")
SET_BAR_CALL = re.compile(rf"^[0-9a-f]+:Call (?i:user32)\.SendDlgItemMessageW\([0-9a-f]+,{BAR_CONTROL:08x},"
                          rf"{PBM_SETPOS:08x},([0-9a-f]+),")
UPDATING_TEXT = "『Quorvane』を更新しています…"


def progress_shown(result):
    """(the status lines set, in order; the bar's positions, in order) of
    the run's progress window."""
    lines, positions = [], []
    for line in result.stderr.splitlines():
        if (match := SET_TEXT_CALL.match(line)) and int(match.group(1), 16) == STATUS_CONTROL:
            lines.append(decode(match.group(2)))
        elif match := SET_BAR_CALL.match(line):
            positions.append(int(match.group(1), 16))
    return lines, positions


def snapshot(folder):
    """{relative path: content} of every file under `folder`."""
    return {str(path.relative_to(folder)): path.read_bytes()
            for path in Path(folder).rglob("*") if path.is_file()}


def times_of(folder):
    """{relative path: (last access, last write)} of every file under
    `folder`, read without reading the files, which may set their last
    access."""
    return {str(path.relative_to(folder)): (path.stat().st_atime_ns, path.stat().st_mtime_ns)
            for path in Path(folder).rglob("*") if path.is_file()}


class DialogueTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        program = os.environ.get("QUORVANE_PROGRAM")
        prefix = os.environ.get("QUORVANE_DIALOGUE_PREFIX")
        if not program or not prefix:
            raise RuntimeError("QUORVANE_PROGRAM and QUORVANE_DIALOGUE_PREFIX must be set")
        cls.display = WineDisplay(program, prefix)
        cls.addClassCleanup(cls.display.close)
        cls.program = Program(cls.display.backend, under_wine=True)

    def setUp(self):
        temporary = tempfile.TemporaryDirectory(prefix="quorvane-dialogue-")
        self.addCleanup(temporary.cleanup)
        self.work = Path(temporary.name)

    def answer(self, launch, keys):
        """Runs `launch`, answers the boxes it shows with `keys`, one key per
        box in the order shown, and returns the run's Result once the
        program has ended. Answering No to the question shows no more."""
        run = self.display.start(launch.executable, launch.args, launch.cwd)
        self.addCleanup(run.kill)
        for box, key in zip(launch.boxes, keys):
            self.display.press(self.display.wait_for_box(box.caption, run), key)
        return run.finish()

    def assertAnswered(self, result, boxes, answers):
        """The run showed exactly `boxes`, each returned its answer in
        `answers`, and the program ended with 0."""
        self.assertEqual(result.boxes, boxes, result)
        self.assertEqual(result.answers, answers, result)
        self.assertEqual(result.exit_code, 0, result)

    def test_no_to_the_question_changes_nothing(self):
        launch = situations.real_patch(self.program, self.work)
        before = snapshot(launch.cwd)
        self.assertAnswered(self.answer(launch, [NO]), launch.boxes[:1], [IDNO])
        self.assertEqual(snapshot(launch.cwd), before)

    def test_yes_to_the_question_updates_and_reports_completion(self):
        launch = situations.real_patch(self.program, self.work)
        result = self.answer(launch, [YES, OK])
        self.assertAnswered(result, launch.boxes, [IDYES, IDOK])
        self.assertEqual(differences(launch.cwd, SAMPLE_TREE), [])
        # A short update shows no progress window: nothing is drawn in one.
        self.assertEqual(progress_shown(result), ([], []))

    def test_a_long_update_shows_its_progress_and_cancel_undoes_it(self):
        launch = situations.long_patch(self.program, self.work)
        contents = snapshot(launch.cwd)
        for name in contents:
            os.utime(launch.cwd / name, ns=(1_450_000_000_123_456_700, 1_440_000_000_765_432_100))
        times = times_of(launch.cwd)
        run = self.display.start(launch.executable, launch.args, launch.cwd)
        self.addCleanup(run.kill)
        self.display.press(self.display.wait_for_box(CAPTION, run), YES)
        window = self.display.wait_for_box(CAPTION, run)

        # A second run meanwhile asks its question and, answered Yes, brings
        # the first one's window to the front instead of failing.
        second = self.display.start(launch.executable, launch.args, launch.cwd)
        self.addCleanup(second.kill)
        self.display.press(self.display.wait_for_box(CAPTION, second, other_than=[window]), YES)
        second_result = second.finish()
        self.assertAnswered(second_result, [CONFIRMATION], [IDYES])
        self.assertIn("another update of the game's folder is running", second_result.trace)

        self.display.press(window, CANCEL)
        self.display.press(self.display.wait_for_box(CAPTION, run, other_than=[window]), OK)
        result = run.finish()
        self.assertAnswered(result, launch.boxes, [IDYES, IDOK])
        lines, positions = progress_shown(result)
        self.assertEqual(lines[0], UPDATING_TEXT)
        self.assertGreaterEqual(len(set(positions)), 2, "the bar did not move")
        self.assertEqual(positions, sorted(positions))
        self.assertEqual(times_of(launch.cwd), times)
        self.assertEqual(snapshot(launch.cwd), contents)

        # Run again, the update completes.
        again = self.display.start(launch.executable, launch.args, launch.cwd)
        self.addCleanup(again.kill)
        self.display.press(self.display.wait_for_box(CAPTION, again), YES)
        self.display.press(self.display.wait_for_box(CAPTION, again, boxes_called=2), OK)
        self.assertAnswered(again.finish(), [CONFIRMATION, UPDATE_COMPLETE], [IDYES, IDOK])
        self.assertEqual((launch.cwd / "readme.txt").read_bytes(), b"Quorvane 1.0.3\r\n")
        self.assertEqual((launch.cwd / "large0.dat").stat().st_size, situations.LONG_PATCH_FILE_SIZE)

    def test_each_error_box_appears_and_is_answered(self):
        cases = [
            # (situation, keys, answers, what the run must leave as it was)
            (situations.no_game, [OK], [IDOK], lambda launch: launch.cwd),
            (situations.damaged_patch, [YES, OK], [IDYES, IDOK], lambda launch: launch.cwd),
            (situations.pack_onto_folder, [OK], [IDOK], lambda launch: launch.args[1]),
            (situations.pack_onto_full_carrier, [OK], [IDOK], lambda launch: launch.args[1]),
        ]
        for situation, keys, answers, kept in cases:
            with self.subTest(situation.__name__):
                launch = situation(self.program, Path(tempfile.mkdtemp(dir=self.work)))
                before = self.state_of(kept(launch))
                self.assertAnswered(self.answer(launch, keys), launch.boxes, answers)
                self.assertEqual(self.state_of(kept(launch)), before)

    @staticmethod
    def state_of(path):
        """What a run must not change: a folder's files, or a file's size."""
        path = Path(path)
        return snapshot(path) if path.is_dir() else path.stat().st_size


if __name__ == "__main__":
    unittest.main()
