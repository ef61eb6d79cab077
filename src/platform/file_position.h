// Positions in a stdio stream as 64-bit offsets. The C library's fseek and
// ftell measure them in a long, which Windows keeps to 32 bits even in its
// 64-bit build, so every position in a package, an old file or a target
// goes through these calls.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace platform {

// Moves the stream to `offset` bytes from the file's start, clearing its
// end-of-file indicator. False when the offset cannot be reached.
bool SeekTo(std::FILE* stream, std::uint64_t offset);

// Moves the stream `distance` bytes from where it stands (back when
// negative). False when the position would be before the file's start.
bool SeekBy(std::FILE* stream, std::int64_t distance);

// Moves the stream to the file's end. False when it cannot.
bool SeekToEnd(std::FILE* stream);

// Where the stream stands, in bytes from the file's start; nothing when it
// cannot be told.
std::optional<std::uint64_t> PositionOf(std::FILE* stream);

}  // namespace platform
