// The byte layout of a package, the payload that pack mode appends to a
// carrier file and apply mode reads back from the end of its own file.
//
//   package  = FileRecord* WorkSummary? PackageTrailer     (pack mode, and
//                                                          update patches of
//                                                          the first layout)
//            | IndexRecord RecordData* PackageTrailer     (an update patch)
//   FileRecord (n = unit count, offsets from the record's first byte):
//     0       4   RecordTag "file" (66 69 6C 65), no terminator
//     4       2   n, u16
//     6       2n  PackagePath: n UTF-16LE units, no terminator, e.g. ".\data\x.dat"
//     6+2n    8   creation time     } FILETIME, u64: 100 ns intervals since
//     14+2n   8   last access time  } 1601-01-01 UTC
//     22+2n   8   last write time   }
//     30+2n   m   one zlib stream (RFC 1950); m is stored nowhere
//   WorkSummary: the work each record gives the applier, for its progress;
//   only in an update patch, which --diff makes (pack mode writes none),
//   after the last record, and only in a package that has records
//     0       4   RecordTag "work" (77 6F 72 6B)
//     4       4   k, u32: the records, one entry each, in package order
//     8       12k entries:
//                   0  8  the record's work, u64 (below)
//                   8  4  the record's bytes in the package, u32
//     8+12k   4   S, u32: the summary's own bytes, 12 + 12k
//   PackageTrailer, the last 8 bytes of the carrier:
//     0       4   RecordTag "feof" (66 65 6F 66)
//     4       4   payload length L, u32: the bytes of the package before
//                 the trailer (the records and any summary, or the index
//                 and the data)
//
//   DeltaRecord: a file rebuilt from the version the game folder holds
//     0       4   RecordTag "dlta" (64 6C 74 61)
//     4       2   n, u16
//     6       2n  PackagePath, as in a FileRecord
//     6+2n    24  the rebuilt file's three times, as in a FileRecord
//     30+2n   8   old size, u64       } the base: the file it is rebuilt
//     38+2n   4   old CRC-32, u32     } from, checked before it is read
//     42+2n   8   new size, u64       } the result, checked before the
//     50+2n   4   new CRC-32, u32     } file replaces the old one
//     54+2n   4   a, u32: bytes of the control stream
//     58+2n   4   b, u32: bytes of the difference stream
//     62+2n   4   c, u32: bytes of the insertion stream
//     66+2n   a   control stream: one zlib stream of triples
//     66+2n+a b   difference stream: one zlib stream, the copies' differences as runs
//     ..+b    c   insertion stream: one zlib stream, the inserted bytes
//   RemovalRecord: a file the new release no longer has
//     0       4   RecordTag "remv" (72 65 6D 76)
//     4       2   n, u16
//     6       2n  PackagePath, as in a FileRecord
//     6+2n    8   old size, u64       } the file that is removed; a file
//     14+2n   4   old CRC-32, u32     } that differs is not removed
//   CopyRecord: a file of the new release that the old one has at another
//   path, with the same bytes; it carries no content
//     0       4   RecordTag "copy" (63 6F 70 79)
//     4       2   n, u16
//     6       2n  PackagePath, as in a FileRecord
//     6+2n    24  the new file's three times, as in a FileRecord
//     30+2n   2   b, u16: the unit count of the base's path
//     32+2n   2b  BasePath: the old release's file, as a PackagePath
//     32+2n+2b 8  size, u64       } the base, which is also the file
//     40+2n+2b 4  CRC-32, u32     } written, checked before it is read
//   BasedDeltaRecord: a delta whose base is a file of the old release at
//   another path (a "dlta" record's base is the file at its own path)
//     0       4   RecordTag "dltb" (64 6C 74 62)
//     4       2   n, u16
//     6       2n  PackagePath, as in a FileRecord
//     6+2n    24  the rebuilt file's three times
//     30+2n   2   b, u16: the unit count of the base's path
//     32+2n   2b  BasePath, as in a CopyRecord
//     32+2n+2b    the rest of a DeltaRecord from its offset 30+2n on: the
//                 base's and the result's checks, the three streams'
//                 lengths and the streams
//   FolderRecord: a folder of the new release that holds nothing
//     0       4   RecordTag "fldr" (66 6C 64 72)
//     4       2   n, u16
//     6       2n  PackagePath of the folder, e.g. ".\saves"
//
// A CopyRecord says what the new file is, not how the applier gets it:
// whether the base is copied or moved follows from the whole package. A
// base whose path another record of the package also names (a removal, or
// a record that puts another file there, as in a swap) is not kept at its
// own path, so the first CopyRecord that names it may move it; any other
// base stays where it is and is copied. A flag in the record would say
// the same thing twice, and could contradict the records that name the
// base's path. A BasePath names the old release's file in that release's
// letter case; where the old release held two names that Windows takes for
// one, it names the later one in the walk's order, the one a Windows folder
// keeps, and the base's size and CRC-32 tell whether the player's folder
// holds that file.
//
// A delta's control stream, inflated, is triples back to back:
//     0       8   copy length c, u64
//     8       8   insert length i, u64
//     16      8   seek s, i64 (two's complement)
// The difference stream, inflated, is runs back to back, which spell out
// the differences of all copies in order:
//     zero count z, then literal count k, each a LEB128 u64 (7 bits a byte,
//     lowest first, the top bit set on all bytes but the last, at most 10)
//     k difference bytes
// z differences of 0, then the k bytes. Together the runs give exactly as
// many differences as the copies take.
// Starting at old offset 0, a triple takes c bytes of the old file from the
// current offset, each plus the next of the differences (modulo 256), then
// the next i inserted bytes, and then moves the old offset by s. The new
// file is what the triples write, in order; it ends after the triple that
// completes the new size, and each of the three streams ends there too, at
// the length the record gives it. Every length and offset is checked
// against the sizes in the head before use: c and i never go past the new
// size, c never past the old file's end, and the offset never before 0 or
// past the end.
//
// Why so: an old release's file usually lives on in the new one as long
// runs that match it except for a few bytes (an offset or a version in
// each entry of a table), with new bytes between the runs. A copy with
// differences covers such a run in one triple, and its differences are
// mostly zeros. Kept apart, each kind of data compresses best: runs of
// zeros among the differences, text among the inserted bytes, numbers in
// the triples (on a program's two releases the three streams came to 7%
// less than one stream of triples with their bytes beside them, on a text
// 15% less). Zeros are counted rather than stored, since deflate shrinks a
// run of them at most about 1,000 to 1: a file of 53 MB with a few changes
// would otherwise carry 50 KB of compressed zeros, and the player's side
// inflate them all. The player's side reads each stream forward, one
// inflater and one chunk of input each, seeking between them in the
// package and in the old file, never holding either: its memory is the
// same whatever the files' sizes. Sizes and CRC-32s of both ends name the base and the
// result, so that a game folder that does not hold the release a patch was
// made from is found before anything is replaced.
//
// A record's work is the bytes the applier writes and reads to check: a
// "file" record its file's size; a delta (either tag) its new size plus its
// base's; a copy its size twice (read, then written); a removal its size;
// a folder kFolderWork. The applier's progress is the work of the records
// done plus the current record's work times the share of its bytes read,
// so that a file of gigabytes rebuilt from a delta of kilobytes, a copy and
// a removal move it as far as the work they cause; a record read whole
// with its head counts once it is done. The summary is found back from the
// trailer (S stands right before it) before the first record is staged;
// forward, the record walk steps over it by k. It serves the progress
// alone: a package without one, or with one whose entries do not add up
// to the records' bytes, is measured by its bytes instead.
//
// IndexRecord: an update patch's records, all described up front, then
// only their data (--diff writes this layout; pack mode never does)
//     0       4   RecordTag "indx" (69 6E 64 78)
//     4       2   version, u16: kFirstIndexVersion to kIndexVersion (an
//                 index whose entries name no LZMA stream is written as
//                 kSolidDeltaIndexVersion, which older programs read)
//     6       4   e, u32: the entries
//     10      4   z, u32: bytes of the compressed entries
//     14      4   u, u32: bytes of the entries inflated
//     18      z   one zlib stream: the e entries back to back, u bytes
//     18+z        RecordData: each entry's data in entry order, back to
//                 back, up to the trailer; nothing else
//   Entry (numbers marked v are LEB128 u64s, as in a delta's runs):
//     kind, u8: 1 whole file, 2 delta, 3 copy, 4 removal, 5 folder
//     flags, u8: kEntryBased (the base is at another path, named below),
//                kEntryAlternative and kEntrySolid (below, on a whole file
//                or a delta), and from version 3 kEntryLzma << s for each
//                stream s that the entry's data opens and that is an LZMA
//                stream (below) rather than a zlib one: a whole file's one
//                stream (s = 0), or a delta's three by DeltaStream; other
//                bits are 0
//     path: s v, the units it shares with the path of the entry before
//           (0 for the first), then r v and r UTF-16LE units that follow;
//           a whole path of 1 to 65,535 units, no unit of value 0
//     (file, delta, copy) the three times, u64 each, as in a FileRecord
//     (file, delta) new size v; (delta) new CRC-32, u32 (a copy writes
//                its base, whose check follows)
//     (delta, copy, removal) the base's, or the removed file's, size v
//                and CRC-32 u32; with kEntryBased the base's path, coded
//                as a path against the entry's own path (s v, r v, units)
//     (file) its data's length v: one zlib stream of the content; with
//            kEntrySolid, the length of the solid stream it opens, or 0
//            when it goes on with the stream of the entry before
//     (delta) its three streams' lengths v, each below 2^32: the data is
//             the streams, as in a DeltaRecord; with kEntrySolid, the
//             lengths of the solid streams it opens, or three 0s
//   An entry of kind k stands for a record of that kind, as the first
//   layout has it ("dltb" for a delta with kEntryBased): the same fields,
//   checked alike, and data read alike; a whole file also names its size,
//   which its stream must inflate to. Its work is what layout.h gives its
//   kind and sizes below, so the index tells the update's work in all
//   before anything is staged, and the data's bytes together are exactly
//   those between the index and the trailer.
//   kEntrySolid, on a whole file: its content is the next `new size`
//   bytes of a solid stream, one zlib stream that holds the content of a
//   run of small files back to back, in entry order: the stream its own
//   data opens (a length above 0), or the one the last solid file before
//   it opened or went on with (a length of 0), whatever entries of other
//   kinds stand between them. The stream inflates to its files' sizes
//   together and ends exactly there, at its length: with the last solid
//   file before the next one that opens a stream, or the index's last.
//   kEntrySolid, on a delta (version 2 on): its instructions go on in the
//   three solid streams of a run of deltas, one of each kind (the triples,
//   the differences' runs, the inserted bytes of every delta of the run
//   back to back, in entry order): the streams its own data opens (three
//   lengths above 0, the data being the three streams one after the
//   other), or those that the last solid delta before it opened or went on
//   with (three lengths of 0). Each delta takes exactly its own triples,
//   runs and bytes, a run of differences ending with its last copy, and
//   each stream ends exactly after the run's last delta, at its length.
//   Small files and small deltas share the compressor's history so (a
//   hotfix's deltas are mostly a few dozen bytes of each kind, which a
//   zlib stream of their own would double), and the reader still takes
//   each entry whole, forward, with one inflater for each open solid
//   stream (four at most) reading from its own place in the package.
//   kEntryAlternative: the entry is one more way to build the file of the
//   entry before it, from another old content (a patch made from several
//   old releases): a delta, a copy or a whole file after a delta or a copy
//   (a whole file names no CRC-32, so it comes last in its run), or one
//   more content of the file a removal removes after a removal. Its
//   path is coded with s = that path's length, r = 0, and it has no times
//   and no new size and CRC of its own: they are the first entry's of the
//   run (a copy's base check must be that new file's). Neither it nor the
//   entry before it is solid. The update takes, of a run of an entry and
//   its alternatives, the first whose base (its size and CRC-32, at its own
//   path or the base path it names) the player's folder holds, or the
//   whole file where none is there, and passes over the others' data
//   unread; a run's work is its first entry's, its alternatives count none.
//   kEntryLzma: the stream is LzmaStream, not zlib's: deflate leaves much
//   of a large text or a delta's differences that LZMA's longer window and
//   finer coding take, so --diff writes LZMA where it is clearly smaller.
//   LzmaStream:
//     0       5   the LZMA properties: lc/lp/pb byte, dictionary size u32
//                 (at most kLargestLzmaDictionary, and on a solid delta's
//                 streams kLargestSolidDeltaLzmaDictionary: a reader holds
//                 a solid file run's, a solid delta run's three and a copy
//                 of each, and a whole file's or a delta's three)
//     5       4   the CRC-32 of the stream's bytes once decoded
//     9       m   LZMA data with its end marker, which ends exactly at the
//                 stream's length
//   Why so: a patch's bookkeeping (paths, times, sizes, checks) compresses
//   well together and badly one record at a time; paths sorted by folder
//   share long prefixes; and with every length known up front the data
//   needs no heads, and a damaged index fails before anything is staged.
//
// All integers are little-endian, with no padding. Either layout is found
// from its end: a reader finds it L + 8 bytes before the end of the carrier,
// and tells the layouts apart by the first tag ("indx" or a record's). Tags compare
// as exact bytes, so "FILE" is no tag.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package {

constexpr std::size_t kTagSize = 4;
using RecordTag = char[kTagSize];

constexpr RecordTag kFileTag = {'f', 'i', 'l', 'e'};
constexpr RecordTag kEndTag = {'f', 'e', 'o', 'f'};
constexpr RecordTag kDeltaTag = {'d', 'l', 't', 'a'};
constexpr RecordTag kRemovalTag = {'r', 'e', 'm', 'v'};
constexpr RecordTag kCopyTag = {'c', 'o', 'p', 'y'};
constexpr RecordTag kBasedDeltaTag = {'d', 'l', 't', 'b'};
constexpr RecordTag kFolderTag = {'f', 'l', 'd', 'r'};
constexpr RecordTag kWorkTag = {'w', 'o', 'r', 'k'};
constexpr RecordTag kIndexTag = {'i', 'n', 'd', 'x'};

// The index's version, its fixed bytes before the compressed entries, and
// its entries' kinds and flags. Version 1 had no solid deltas, and its
// solid files' runs had no other entries among them; version 2 no LZMA
// streams. This reader reads all three, and writes version 3 only for an
// index that names an LZMA stream.
constexpr std::uint16_t kFirstIndexVersion = 1;
constexpr std::uint16_t kSolidDeltaIndexVersion = 2;
constexpr std::uint16_t kIndexVersion = 3;
constexpr std::size_t kIndexHeadSize = kTagSize + 2 + 4 + 4 + 4;
enum class EntryKind : std::uint8_t { kFile = 1, kDelta = 2, kCopy = 3, kRemoval = 4, kFolder = 5 };
constexpr std::uint8_t kEntryBased = 0x01;
constexpr std::uint8_t kEntryAlternative = 0x02;
constexpr std::uint8_t kEntrySolid = 0x04;
constexpr std::uint8_t kEntryLzma = 0x08;  // shifted left by the stream's number

// How a stream of an indexed entry is compressed (kEntryLzma).
enum class StreamCodec : std::uint8_t { kZlib, kLzma };
// An LZMA stream's head: its properties, then its decoded bytes' CRC-32.
constexpr std::size_t kLzmaPropertiesSize = 5;
constexpr std::size_t kLzmaHeadSize = kLzmaPropertiesSize + 4;
constexpr std::uint32_t kLargestLzmaDictionary = std::uint32_t{512} * 1024;
// A solid run of deltas' streams: the update keeps a copy of each where
// each delta began, so their dictionaries are smaller.
constexpr std::uint32_t kLargestSolidDeltaLzmaDictionary = std::uint32_t{128} * 1024;

constexpr std::size_t kUnitCountSize = 2;
constexpr std::size_t kFileTimeSize = 8;
constexpr std::size_t kTrailerSize = kTagSize + 4;

// Bytes of a record before its zlib stream, for a path of `units` units.
constexpr std::size_t RecordHeadSize(std::size_t units) {
  return kTagSize + kUnitCountSize + 2 * units + 3 * kFileTimeSize;
}

// A file's size (u64) and CRC-32 (u32), as a delta or a removal names it.
constexpr std::size_t kFileCheckSize = 8 + 4;

// A delta's three streams, in their order in the record.
enum DeltaStream : std::size_t { kControlStream, kDifferenceStream, kInsertionStream, kDeltaStreamCount };

// Bytes of a delta record before its streams: a record head, the old and
// the new file's checks, and the three streams' lengths (u32 each).
constexpr std::size_t DeltaRecordHeadSize(std::size_t units) {
  return RecordHeadSize(units) + 2 * kFileCheckSize + 4 * kDeltaStreamCount;
}

// Bytes of a removal record, for a path of `units` units.
constexpr std::size_t RemovalRecordSize(std::size_t units) {
  return kTagSize + kUnitCountSize + 2 * units + kFileCheckSize;
}

// Bytes of a base's path in a copy or a based delta record, for `units` units.
constexpr std::size_t BasePathSize(std::size_t units) { return kUnitCountSize + 2 * units; }

// Bytes of a copy record, for a path of `units` units and a base path of
// `baseUnits` units.
constexpr std::size_t CopyRecordSize(std::size_t units, std::size_t baseUnits) {
  return RecordHeadSize(units) + BasePathSize(baseUnits) + kFileCheckSize;
}

// Bytes of a folder record, for a path of `units` units.
constexpr std::size_t FolderRecordSize(std::size_t units) { return kTagSize + kUnitCountSize + 2 * units; }

// Bytes of one entry of a work summary: a record's work (u64) and bytes (u32).
constexpr std::size_t kWorkEntrySize = 8 + 4;

// Bytes of a work summary of `records` entries: the tag, the count, the
// entries and the closing length.
constexpr std::uint64_t WorkSummarySize(std::uint64_t records) {
  return kTagSize + 4 + kWorkEntrySize * records + 4;
}

// The work of a folder record: a small constant, since making a folder
// writes no bytes but is not free.
constexpr std::uint64_t kFolderWork = 4096;

// Bytes of one triple of a delta's control stream.
constexpr std::size_t kDeltaTripleSize = 24;  // three 8-byte fields

// Most bytes of a LEB128 count in a delta's difference stream.
constexpr std::size_t kMaxRunCountSize = 10;

// Input and output buffer size of every deflate and inflate loop.
constexpr std::size_t StreamChunkSize = 1024;

// A carrier, program and package together, stays below 4 GiB: the trailer
// counts the package's bytes in a u32, and a signature names the offset of
// its certificate table, which follows the package, in a u32. Positions are
// 64-bit everywhere (platform/file_position.h); files inside a package, and
// the old and new files of a delta, may be of any size.
constexpr std::uint64_t kMaxCarrierSize = 0x100000000u;

}  // namespace package
