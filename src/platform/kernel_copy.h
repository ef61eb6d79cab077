// Copying a run of one file into another within the system, without
// passing the bytes through the program: a large file rebuilt from a delta
// is mostly unchanged runs of its old version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

enum class KernelCopy {
  kCopied,       // every byte copied and seen
  kUnavailable,  // the system cannot copy between these files: nothing was written
  kFailed,       // a read or write failed, perhaps after part of the run was written
};

// Hands on `count` bytes that were copied, in order.
using SeenBytes = void (*)(void* context, const unsigned char* bytes, std::size_t count);

// Writes `count` bytes of the file behind `from`, from `offset` on, at the
// position of the stream `to` (after what it holds buffered), within the
// system (Linux's copy_file_range, which some file systems make a shared
// extent), and hands the same bytes to `seen` as it reads them through a
// mapping of `from`, a few MiB at a time, so that they are checked without
// a copy either. `from`'s position is left as it was. Windows has no such
// call: kUnavailable, and the caller copies the bytes itself.
KernelCopy CopyWithinSystem(std::FILE* from, std::uint64_t offset, std::FILE* to, std::uint64_t count,
                            SeenBytes seen, void* context);

}  // namespace platform
