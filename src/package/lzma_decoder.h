// This program's LZMA decoder for the LZMA streams of an indexed patch
// (layout.h): the LZMA SDK's decoder takes more of the release's bytes
// than the whole of what LZMA buys it room for, and the release needs
// only one way of reading: forward, output in the caller's pieces, input
// pulled a chunk at a time from its own place in the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace package {

// Where the decoder takes its input: the bytes at `at`, `left` of them,
// and Refill for more once they are used.
class LzmaInput {
 public:
  // Sets at and left on the next bytes (left above 0). False when there
  // are none to give.
  virtual bool Refill() = 0;
  const unsigned char* at = nullptr;
  std::size_t left = 0;

 protected:
  ~LzmaInput() = default;
};

enum class LzmaStep {
  kGoesOn,     // the bytes asked for were written; the stream goes on
  kEnded,      // the end marker was read: `count` says what came before it
  kDamaged,    // the data is not LZMA's, or a distance reaches before the start
  kInputFailed,  // Refill gave nothing more
};

class LzmaDecoder {
 public:
  // Sets the decoder on a stream of `properties` (kLzmaPropertiesSize
  // bytes: lc, lp and pb in one byte, then the dictionary's size), whose
  // data comes from `input`. False when lc + lp passes 4, pb passes 4, or
  // the dictionary passes `largestDictionary`.
  bool Start(const unsigned char* properties, LzmaInput& input, std::uint32_t largestDictionary);

  // Decodes up to `count` bytes into `output`, setting `count` to those
  // written; fewer only when the stream ended or failed.
  LzmaStep Decode(unsigned char* output, std::size_t& count);

  // Makes this decoder a copy of `source`, its dictionary and tables
  // included, reading from the same input: a solid delta's streams kept
  // where the delta began, to be read again.
  void CopyFrom(const LzmaDecoder& source);

 private:
  // The range decoder: one bit of probability `prob`, direct bits, and
  // trees of bits high-order first or low-order first.
  unsigned Bit(std::uint16_t& prob);
  std::uint32_t DirectBits(unsigned count);
  unsigned Tree(std::uint16_t* probs, unsigned bits);
  unsigned ReverseTree(std::uint16_t* probs, unsigned bits);
  void Normalise();
  // The next byte of input; 0, with inputFailed_ set, when there is none.
  std::uint32_t NextByte();
  // A match's or a repeat's length less two.
  unsigned Length(std::uint16_t* probs, unsigned posState);
  // One literal, match or repeat: a literal's byte written, a match's
  // length left pending; the end marker or a fault noted.
  void Symbol();
  void Put(unsigned char byte);
  unsigned char Back(std::uint32_t distance) const;

  LzmaInput* input_ = nullptr;
  bool inputFailed_ = false;
  bool damaged_ = false;
  bool ended_ = false;
  bool primed_ = false;  // the range decoder's first five bytes read
  std::uint32_t range_ = 0;
  std::uint32_t code_ = 0;
  unsigned lc_ = 0, lp_ = 0, pb_ = 0;
  // Kept from stream to stream, made anew only when a stream needs more.
  std::unique_ptr<std::uint16_t[]> probs_;
  std::size_t probsSize_ = 0;
  std::unique_ptr<unsigned char[]> dictionary_;
  std::size_t dictionarySize_ = 0;
  std::size_t ringSize_ = 0;   // the stream's dictionary: the part of the buffer in use
  std::size_t position_ = 0;   // where the next byte goes in the dictionary
  std::uint64_t total_ = 0;    // bytes decoded
  unsigned state_ = 0;
  std::uint32_t reps_[4] = {};
  unsigned pending_ = 0;       // bytes of the last match still to copy
  unsigned char* output_ = nullptr;
};

}  // namespace package
