"""Patches past 2 GiB. Positions in a patch are 64-bit in every build, so a
package that starts past 2 GiB is made by pack mode and applied. From 4 GiB on no trailer's length or signature's offset
can name where a package stands: apply mode must say that the update failed
and change nothing, rather than end without a word, on Windows and natively
alike (a 32-bit program in such a file is not even started by Wine). The files are sparse: the holes cost no disk."""
import struct
import unittest
import zlib

from harness import (CONFIRMATION, UPDATE_COMPLETE, UPDATE_FAILED, ProgramTestCase, package_trailer,
                     windows_path)
from patch_tree import SourceFile, delta_record, file_record, write_source_tree

ENGINE = "zanthe.exe"
GIB = 2 ** 30


def is_32_bit(program):
    """Whether the PE file `program` is a 32-bit x86 program."""
    with open(program, "rb") as stream:
        stream.seek(0x3C)
        stream.seek(struct.unpack("<I", stream.read(4))[0] + 4)
        return struct.unpack("<H", stream.read(2))[0] == 0x14C


class OversizedPatchTest(ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.game = self.work / "game"
        self.game.mkdir()
        (self.game / ENGINE).write_bytes(b"MZ engine")
        (self.game / "readme.txt").write_bytes(b"old")
        self.program.set_install_dir(windows_path(self.game))

    def test_a_package_packed_past_two_gib_applies(self):
        # The program, a hole up to 3 GiB, then the package that pack mode
        # appends: its records start past 2 GiB.
        write_source_tree(self.work / "publisher", [SourceFile("readme.txt", b"new", 1_500_000_000 * 10 ** 9, 1_400_000_000 * 10 ** 9)])
        patch = self.program.make_carrier(self.work)
        with open(patch, "r+b") as stream:
            stream.truncate(3 * GIB)
        self.assertShown(self.program.run(["-l", patch], cwd=self.work / "publisher"), [])
        self.assertGreater(patch.stat().st_size, 3 * GIB)

        result = self.program.run([], cwd=self.work, executable=patch)
        self.assertShown(result, [CONFIRMATION, UPDATE_COMPLETE])
        self.assertEqual((self.game / "readme.txt").read_bytes(), b"new")

    def test_a_delta_against_a_file_past_two_gib_applies(self):
        # The game's archive is a sparse file a little past 2 GiB; the new
        # version keeps 3000 of its bytes past 2 GiB and adds six. The
        # player checks the whole old file, then seeks past 2 GiB to copy.
        island = bytes(range(256)) * 16
        island_at = 2 * GIB + 1000
        archive = self.game / "archive.pak"
        with open(archive, "wb") as stream:
            stream.truncate(island_at)
            stream.seek(island_at)
            stream.write(island)
        # The CRC-32 of its holes and the island, without reading the holes
        # back from the disk.
        zeros, old_crc = memoryview(bytes(64 << 20)), 0
        for at in range(0, island_at, len(zeros)):
            old_crc = zlib.crc32(zeros[:min(len(zeros), island_at - at)], old_crc)
        old_crc = zlib.crc32(island, old_crc)
        new = island[100:3100] + b"hotfix"
        # Seek to the kept bytes, copy them unchanged (one run of 3000
        # zeros), then insert the six new ones.
        record = delta_record(".\\archive.pak", (island_at + len(island), old_crc), (len(new), zlib.crc32(new)),
                              [(0, 0, island_at + 100), (3000, 6, 0)], bytes([0xB8, 0x17, 0]), b"hotfix")
        patch = self.program.make_carrier(self.work, record + package_trailer(len(record)))

        result = self.program.run([], cwd=self.work, executable=patch)
        self.assertShown(result, [CONFIRMATION, UPDATE_COMPLETE])
        self.assertEqual(archive.read_bytes(), new)

    def test_a_patch_of_four_gib_or_more_fails_and_changes_nothing(self):
        record = file_record(".\\readme.txt", b"new")
        patch = self.program.make_carrier(self.work)
        with open(patch, "r+b") as stream:
            # The package ends the file, its length field counting only its
            # record, so that a reader that could seek there would apply it.
            stream.seek(4 * GIB)
            stream.write(record + package_trailer(len(record)))

        result = self.program.run([], cwd=self.work, executable=patch)
        if self.program.under_wine and is_32_bit(patch):
            # Wine's loader starts no 32-bit program from a file of 4 GiB
            # or more: nothing runs, and nothing is shown.
            self.assertEqual(result.boxes, [])
        else:
            self.assertShown(result, [CONFIRMATION, UPDATE_FAILED])
        self.assertEqual(sorted(path.name for path in self.game.iterdir()), ["readme.txt", ENGINE])
        self.assertEqual((self.game / "readme.txt").read_bytes(), b"old")


if __name__ == "__main__":
    unittest.main()
