// One compressed stream of known length somewhere in a package, zlib's or
// LZMA's (layout.h), decoded forward by exact counts: a delta's streams,
// an indexed whole file's LZMA stream, and the solid streams that several
// entries of an indexed package share. Each cursor fetches its input from
// its own place, seeking there before each chunk, so that several cursors
// can take turns on one package file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "package/inflate_stream.h"
#include "package/layout.h"
#include "package/lzma_decoder.h"

namespace package {

enum class StreamRead {
  kComplete,      // the bytes asked for, or the stream's end where it must be
  kEndsInside,    // the stream ended before the bytes asked for
  kTrailingData,  // the stream holds more where it must end
  kDamaged,       // the decoder rejected the stream or its check, or it does not end at its length
  kCutShort,      // the package ended inside the stream
};

class StreamCursor : private LzmaInput {
 public:
  StreamCursor() = default;
  StreamCursor(const StreamCursor&) = delete;
  StreamCursor& operator=(const StreamCursor&) = delete;

  // Sets the cursor on the stream of `length` bytes at `start` in
  // `package`, compressed by `codec`, with a fresh decoder. False when
  // zlib cannot set one up, or an LZMA stream's head cannot be read or
  // names properties the decoder refuses or a dictionary larger than
  // `largestDictionary`.
  bool Start(std::FILE* package, std::uint64_t start, std::uint64_t length, StreamCodec codec = StreamCodec::kZlib,
             std::uint32_t largestDictionary = kLargestLzmaDictionary);

  // Inflates exactly `count` bytes into `out`: kComplete, or kEndsInside
  // when the stream ends first (EndedBeforeRead() tells whether it gave
  // none of them), or the stream's fault.
  StreamRead Read(unsigned char* out, std::size_t count);
  bool EndedBeforeRead() const { return endedBeforeRead_; }

  // Keeps where the cursor stands, and Rewind goes back there: an entry
  // of a solid run read a second time (a check that rebuilds a delta the
  // walk has read) reads the same bytes again. False when zlib cannot copy
  // the inflater, or nothing is kept.
  bool Mark();
  bool Rewind();

  // After the last read: kComplete when the stream ends there and its end
  // is the end of its length, kTrailingData when it holds more.
  StreamRead Finish();

 private:
  // One call of the decoder into `output` (room for `room`, set to the
  // bytes written), fetching input first when it has none.
  StreamRead Step(unsigned char* output, std::size_t& room);
  // The next chunk of the stream's bytes into input_ (LzmaInput's at and
  // left): kDamaged when the length has none left, kCutShort when the
  // package ends first.
  StreamRead Fetch();
  bool Refill() override;

  std::FILE* package_ = nullptr;
  std::uint64_t next_ = 0;  // package offset of the next input to fetch
  std::uint64_t left_ = 0;  // input bytes of the stream not yet fetched
  StreamCodec codec_ = StreamCodec::kZlib;
  InflateStream inflater_;
  bool ready_ = false;
  LzmaDecoder lzma_;
  std::uint32_t crc_ = 0;       // an LZMA stream's bytes so far
  std::uint32_t storedCrc_ = 0; // and what its head says they come to
  unsigned char input_[StreamChunkSize] = {};
  StreamRead fetched_ = StreamRead::kComplete;  // how the last Fetch went
  bool ended_ = false;
  bool endedBeforeRead_ = false;
  // What Mark kept: the inflater, its unused input and the fields above.
  struct Kept {
    InflateStream inflater;
    LzmaDecoder lzma;
    std::uint32_t crc = 0;
    unsigned char input[StreamChunkSize] = {};
    std::size_t inputAt = 0;
    std::size_t inputLeft = 0;
    std::uint64_t next = 0;
    std::uint64_t left = 0;
    bool ended = false;
    bool ready = false;
  } kept_;
};

}  // namespace package
