"""Real patches for the tests: a source tree whose files have set times,
packed by the native program as a publisher packs, the records of the
package read back, and a check of the files that landed in a game folder.

The native program packs for the Windows program's tests too: on Linux a
publisher appends the package to a copy of the Windows program with it.
CMake names it in QUORVANE_NATIVE_PROGRAM.
"""
import os
import random
import struct
import subprocess
import zlib
from dataclasses import dataclass
from pathlib import Path

PACK_TIMEOUT = 120  # seconds


@dataclass(frozen=True)
class SourceFile:
    """One file of a source tree: its path below "src" ("/" between
    folders), its content and the times it is given, in nanoseconds since
    1970. The times are whole 100 ns steps, the unit of a FILETIME, so that
    they survive the package unchanged."""
    path: str
    content: bytes
    access_ns: int
    write_ns: int


def mixed_content(size, seed):
    """Bytes that compress well in places and not at all in others."""
    noise = random.Random(seed).randbytes(size)
    text = b"Quorvane stage data, repeated so that deflate finds matches. " * (size // 60 + 1)
    return bytes(text[i] if (i // 300) % 2 == 0 else noise[i] for i in range(size))


def _time(seconds, ticks):
    """A time `seconds` after 1970 plus `ticks` of 100 ns, in nanoseconds."""
    return seconds * 1_000_000_000 + ticks * 100


# Nested folders, a Japanese folder and name, an empty file and files on
# both sides of the 1024-byte chunk; every time differs from every other.
SAMPLE_TREE = (
    SourceFile("readme.txt", "Quorvane 1.0.3 の更新内容\r\n".encode("utf-8"),
               _time(1_500_000_000, 1234567), _time(1_400_000_000, 7654321)),
    SourceFile("data/levels/stage1.dat", mixed_content(5000, 1),
               _time(1_500_000_100, 1), _time(1_400_000_100, 9999999)),
    SourceFile("data/empty.bin", b"", _time(1_500_000_200, 5), _time(1_400_000_200, 3)),
    SourceFile("セーブ/設定.ini", "[表示]\r\n幅=1280\r\n".encode("utf-8") * 80,
               _time(1_500_000_300, 4242424), _time(1_400_000_300, 1010101)),
)


def native_program():
    """The native program, which packs every patch the tests apply. Fails
    when it is not there, so that a missing native build cannot pass as a
    skipped test."""
    program = os.environ.get("QUORVANE_NATIVE_PROGRAM")
    if not program:
        raise RuntimeError("QUORVANE_NATIVE_PROGRAM must name the native program, which packs the patches")
    if not Path(program).is_file():
        raise RuntimeError(f"the native program {program} is missing; build it first: "
                           "cmake --build --preset native")
    return Path(program)


def write_source_tree(publisher, files):
    """Writes `files` under publisher/src and gives each its times; returns
    the folder "src"."""
    src = Path(publisher, "src")
    for file in files:
        path = src / file.path
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(file.content)
    # Only after every file is written: adding a file changes its folder's
    # times, never another file's.
    for file in files:
        os.utime(src / file.path, ns=(file.access_ns, file.write_ns))
    return src


def pack(publisher, target):
    """Packs the folder "src" of `publisher` onto `target` with the native
    program, as pack mode's user does, and fails unless it succeeded."""
    result = subprocess.run([native_program(), "-l", Path(target).absolute()], cwd=publisher,
                            capture_output=True, timeout=PACK_TIMEOUT)
    if result.returncode != 0:
        raise RuntimeError(f"packing {publisher}/src ended with {result.returncode}:\n"
                           f"{result.stderr.decode(errors='replace')}")



def failing_rename_environment(move):
    """What a native run needs for the `move`-th rename of its commit to
    fail: the library that fails it preloaded (CMake names it in
    QUORVANE_FAIL_RENAME_LIBRARY), and a program built with AddressSanitizer
    told not to refuse a library loaded before the sanitizer's runtime."""
    asan = [option for option in (os.environ.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0") if option]
    return {"LD_PRELOAD": os.environ["QUORVANE_FAIL_RENAME_LIBRARY"], "QUORVANE_FAIL_RENAME": str(move),
            "ASAN_OPTIONS": ":".join(asan)}


def diff_patch(old, new, target, env=None, cwd=None, timeout=PACK_TIMEOUT):
    """Runs the native program's --diff of the release `old` (or of each of
    a list of old releases) and `new` onto `target`; gives the finished
    process. A patch that it made (every file in it, or some left out) must
    pass --verify and --list, as in a publisher's pipeline that checks each
    patch it ships, and a whole one --check against each release it was made
    from."""
    olds = list(old) if isinstance(old, (list, tuple)) else [old]
    made = subprocess.run([native_program(), "--diff", *olds, new, target], capture_output=True, timeout=timeout,
                          cwd=cwd, env={**os.environ, **(env or {})})
    if made.returncode in (0, 3):
        for option in ("--verify", "--list"):
            checked = subprocess.run([native_program(), option, Path(cwd or ".", target)], capture_output=True,
                                     timeout=timeout)
            if checked.returncode != 0:
                raise RuntimeError(f"{option} fails on the patch that --diff made:\n"
                                   f"{checked.stderr.decode(errors='replace')}")
    if made.returncode == 0:
        for release in olds:
            checked = subprocess.run([native_program(), "--check", Path(cwd or ".", target), Path(cwd or ".", release)],
                                     capture_output=True, timeout=timeout)
            if checked.returncode != 0:
                raise RuntimeError(f"--check against {release} fails on the patch that --diff made:\n"
                                   f"{checked.stderr.decode(errors='replace')}")
    return made

@dataclass(frozen=True)
class PackedRecord:
    """Where one record's parts stand in its carrier."""
    path: str          # the PackagePath, e.g. ".\\data\\x.dat"
    start: int         # offset of the record's tag in the carrier
    stream_start: int  # offset of the zlib stream in the carrier
    stream_end: int    # offset of the byte after the stream: the next tag


def read_package(carrier):
    """The records of the package at the end of the bytes `carrier`, in
    package order. Only for unsigned carriers: the trailer must end them."""
    tag, payload_length = struct.unpack_from("<4sI", carrier, len(carrier) - 8)
    if tag != b"feof":
        raise ValueError("the carrier does not end in a package trailer")
    at, end = len(carrier) - 8 - payload_length, len(carrier) - 8
    records = []
    while at < end:
        tag, units = struct.unpack_from("<4sH", carrier, at)
        if tag == b"work":
            break  # the work summary, after the last record (work_summary below)
        if tag != b"file":
            raise ValueError(f"no record tag at offset {at}")
        path = carrier[at + 6:at + 6 + 2 * units].decode("utf-16-le")
        stream_start = at + 6 + 2 * units + 24
        inflater = zlib.decompressobj()
        inflater.decompress(carrier[stream_start:end])
        if not inflater.eof:
            raise ValueError(f"the stream of {path} does not end")
        record_start, at = at, end - len(inflater.unused_data)
        records.append(PackedRecord(path, record_start, stream_start, at))
    return records


def work_summary(entries):
    """The bytes of a work summary of `entries`, (work, record bytes) each."""
    body = b"".join(struct.pack("<QI", work, size) for work, size in entries)
    return b"work" + struct.pack("<I", len(entries)) + body + struct.pack("<I", 12 + len(body))


def read_work_summary(carrier):
    """The (work, record bytes) entries of the work summary that ends right
    before the trailer of the unsigned `carrier`; None when there is none."""
    end = len(carrier) - 8
    (size,) = struct.unpack_from("<I", carrier, end - 4)
    if size > end or carrier[end - size:end - size + 4] != b"work":
        return None
    (count,) = struct.unpack_from("<I", carrier, end - size + 4)
    return [struct.unpack_from("<QI", carrier, end - size + 8 + 12 * i) for i in range(count)]


INDEX_KINDS = {1: b"file", 2: b"dlta", 3: b"copy", 4: b"remv", 5: b"fldr"}
FOLDER_WORK = 4096


def read_index(carrier):
    """The entries of the index that the package at the end of the unsigned
    `carrier` begins with, read by a plain reading of the layout: (tag as
    the record of the first layout would have it, path, base's path or
    None, work, data bytes) each, an alternative's tag with "or " before it
    (b"or dlta"); None for a package without an index."""
    end = len(carrier) - 8
    (payload_length,) = struct.unpack_from("<I", carrier, end + 4)
    start = end - payload_length
    if carrier[start:start + 4] != b"indx":
        return None
    version, count, compressed, inflated = struct.unpack_from("<HIII", carrier, start + 4)
    if version not in (1, 2, 3):
        raise ValueError(f"index version {version}")
    entries = zlib.decompress(carrier[start + 18:start + 18 + compressed])
    if len(entries) != inflated:
        raise ValueError("the index inflates to another length than it says")
    at = 0

    def number():
        nonlocal at
        value, shift = 0, 0
        while True:
            byte = entries[at]
            at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    def fixed(size):
        nonlocal at
        value = int.from_bytes(entries[at:at + size], "little")
        at += size
        return value

    def coded_path(previous):
        nonlocal at
        shared, rest = number(), number()
        path = previous[:shared] + entries[at:at + 2 * rest].decode("utf-16-le")
        at += 2 * rest
        return path

    result, previous, data = [], "", 0
    for _ in range(count):
        kind, flags = entries[at], entries[at + 1]
        at += 2
        path = coded_path(previous)
        tag = INDEX_KINDS[kind]
        alternative = flags & 2
        new_size = old_size = length = 0
        if tag in (b"file", b"dlta", b"copy") and not alternative:
            fixed(24)
        if tag in (b"file", b"dlta") and not alternative:
            new_size = number()
        if tag == b"dlta" and not alternative:
            fixed(4)
        if tag in (b"dlta", b"copy", b"remv"):
            old_size = number()
            fixed(4)
        base = coded_path(path) if flags & 1 else None
        if tag == b"file":
            length = number()
        if tag == b"dlta":
            length = number() + number() + number()
            if base is not None:
                tag = b"dltb"
        work = {b"file": new_size, b"dlta": new_size + old_size, b"dltb": new_size + old_size,
                b"copy": 2 * old_size, b"remv": old_size, b"fldr": FOLDER_WORK}[tag]
        if alternative:  # a way the update may take instead: no work of its own
            tag, work = b"or " + tag, 0
        result.append((tag, path, base, work, length))
        previous, data = path, data + length
    if at != len(entries) or start + 18 + compressed + data != end:
        raise ValueError("the index does not describe the package")
    return result


def file_record(path, content, tag=b"file"):
    """The bytes of one record for `content` at the PackagePath `path`, with
    fixed times."""
    units = path.encode("utf-16-le")
    times = struct.pack("<3Q", 130740581495118894, 130740581495118894, 130740807436702848)
    return tag + struct.pack("<H", len(units) // 2) + units + times + zlib.compress(content)


def delta_record(path, old_check, new_check, triples, runs, insertions):
    """The bytes of one "dlta" record at the PackagePath `path`, with fixed
    times: `old_check` and `new_check` are (size, CRC-32), `triples` the
    control stream's (copy, insert, seek), `runs` the difference stream as
    it stands and `insertions` the inserted bytes."""
    record = file_record(path, b"", tag=b"dlta")
    head = record[:len(record) - len(zlib.compress(b""))]
    control = b"".join(struct.pack("<QQq", *triple) for triple in triples)
    streams = [zlib.compress(stream) for stream in (control, runs, insertions)]
    return (head + struct.pack("<QIQI", *old_check, *new_check) + struct.pack("<3I", *map(len, streams)) +
            b"".join(streams))


def with_records(carrier, records):
    """`carrier` with its package's records followed by the bytes
    `records`, under a trailer that counts them all."""
    packed = read_package(carrier)
    start = packed[0].start if packed else len(carrier) - 8
    # Without the work summary, which would no longer be last; the patch
    # is measured by its bytes then, as one made before there were any.
    payload = bytes(carrier[start:packed[-1].stream_end if packed else start]) + records
    return bytes(carrier[:start]) + payload + b"feof" + struct.pack("<I", len(payload))


def package_path(file):
    """The PackagePath that a file of the source tree gets."""
    return ".\\" + file.path.replace("/", "\\")


def differences(game, files):
    """How the files in `game` differ from `files`: a list of messages, empty
    when every file landed with its content, its last-write time and its
    last-access time. The times are read before the content, since reading
    may move the last-access time. Creation times are not compared: Linux
    keeps a birth time that no call can set, so neither the native program
    nor Wine can give it back."""
    found = []
    for file in files:
        path = Path(game, file.path)
        if not path.is_file():
            found.append(f"{file.path} is missing")
            continue
        status = path.stat()
        if status.st_mtime_ns != file.write_ns:
            found.append(f"{file.path}: last write {status.st_mtime_ns}, expected {file.write_ns}")
        if status.st_atime_ns != file.access_ns:
            found.append(f"{file.path}: last access {status.st_atime_ns}, expected {file.access_ns}")
        if path.read_bytes() != file.content:
            found.append(f"{file.path}: content differs")
    return found


# The kinds of record that carry the three times after their path, and how
# the rest of each is measured: a zlib stream, the three streams' lengths of
# a delta at the given offset after the times (past a base path for "dltb"),
# or a base path and its size and CRC-32.
TIMED_RECORDS = (b"file", b"dlta", b"dltb", b"copy")


def record_end(carrier, tag, after_times):
    """The offset after the record whose times end at `after_times`."""
    def base_path_end(at):
        (units,) = struct.unpack_from("<H", carrier, at)
        return at + 2 + 2 * units
    if tag == b"file":
        inflater = zlib.decompressobj()
        inflater.decompress(carrier[after_times:])
        return len(carrier) - len(inflater.unused_data)
    if tag == b"copy":
        return base_path_end(after_times) + 12
    checks = base_path_end(after_times) if tag == b"dltb" else after_times
    return checks + 36 + sum(struct.unpack_from("<III", carrier, checks + 24))


def _leb128(data, at):
    """The LEB128 number at `at` of `data`, and the offset after it."""
    value, shift = 0, 0
    while True:
        byte = data[at]
        value |= (byte & 0x7F) << shift
        at, shift = at + 1, shift + 7
        if byte < 0x80:
            return value, at


def _blank_index_creation_times(entries):
    """The inflated entries of an update patch's index with each entry's
    creation time set to zero, walked by their layout (src/package/layout.h)."""
    data = bytearray(entries)
    at = 0
    while at < len(data):
        kind, flags = data[at], data[at + 1]
        alternative = flags & 0x02  # no times, new size or CRC-32 of its own
        _, at = _leb128(data, at + 2)
        units, at = _leb128(data, at)
        at += 2 * units
        if kind in (1, 2, 3) and not alternative:
            data[at:at + 8] = bytes(8)
            at += 24
        if kind in (1, 2) and not alternative:
            _, at = _leb128(data, at)
        if kind == 2 and not alternative:
            at += 4
        if kind in (2, 3, 4):
            _, at = _leb128(data, at)
            at += 4
            if flags & 0x01:
                _, at = _leb128(data, at)
                units, at = _leb128(data, at)
                at += 2 * units
        if kind == 1:
            _, at = _leb128(data, at)
        elif kind == 2:
            for _ in range(3):
                _, at = _leb128(data, at)
        elif kind not in (3, 4, 5):
            raise ValueError(f"no entry kind {kind} at offset {at}")
    return bytes(data)


def blank_creation_times(carrier):
    """`carrier` with the creation time of every record of its package set
    to zero; the records are walked by their layout (src/package/layout.h).
    The native tool reads a Linux file's birth time, which no call can set,
    and Wine gives the last-write time: with the creation times blanked, the
    two tools' patches of the same folders are the same. An update patch's
    index is compressed, so it is given inflated, blanked, in place of its
    stream (and the trailer's length, which the stream's length moves, is
    left out)."""
    data = bytearray(carrier)
    (payload_length,) = struct.unpack_from("<I", data, len(data) - 4)
    at, end = len(data) - 8 - payload_length, len(data) - 8
    if data[at:at + 4] == b"indx":
        (compressed,) = struct.unpack_from("<I", data, at + 10)
        entries = zlib.decompress(bytes(data[at + 18:at + 18 + compressed]))
        return (bytes(data[:at + 10]) + bytes(data[at + 14:at + 18]) + _blank_index_creation_times(entries) +
                bytes(data[at + 18 + compressed:end]))
    while at < end:
        tag, units = struct.unpack_from("<4sH", data, at)
        after_path = at + 6 + 2 * units
        if tag in TIMED_RECORDS:
            data[after_path:after_path + 8] = bytes(8)
            at = record_end(data, tag, after_path + 24)
        elif tag == b"remv":
            at = after_path + 12
        elif tag == b"fldr":
            at = after_path
        elif tag == b"work":
            break
        else:
            raise ValueError(f"no record at offset {at}: {tag!r}")
    return bytes(data)
