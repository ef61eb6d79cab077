// Temporary files for bytes that wait on disk instead of in memory: the
// output of a job that waits for its turn, a delta's streams before its
// record is written. Native only, like the threads that need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace workers {

// An unnamed file open for reading and writing in `folder` (a native
// path), so that nothing is left behind even by a crash; where the file
// system has no unnamed files, a named one removed at once. When no file
// can be made there (a read-only folder, say), one in the system's
// temporary folder, though perhaps on a smaller disk. The descriptor, or
// -1 when neither can be made.
int OpenSpillFile(const std::string& folder);

// The folder of the file open as `stream` (a native path), where spill
// files take room on the disk that file goes to anyway; the system's
// temporary folder when it cannot be told.
std::string SpillFolderBeside(std::FILE* stream);

// Writes all of bytes[0, count) at the file's position. False on a write
// error (a full disk).
bool WriteAll(int file, const unsigned char* bytes, std::size_t count);

// Reads at most `count` bytes at `offset`. The count read; 0 at the end or
// on a read error.
std::size_t ReadAt(int file, unsigned char* bytes, std::size_t count, std::uint64_t offset);

}  // namespace workers
