// The LZMA decoder: a range decoder over adaptive bit probabilities, a
// dictionary kept as a ring, and the twelve states that tell which kind of
// symbol is likely next. The layout of the probabilities is this decoder's
// own; the stream's bits are LZMA's.
#include "package/lzma_decoder.h"

#include <algorithm>

#include "package/layout.h"

namespace package {
namespace {

constexpr unsigned kStates = 12;
constexpr unsigned kLiteralStates = 7;  // states after a literal: a literal is coded plainly
constexpr unsigned kMaxPositionBits = 4;
constexpr unsigned kEndSlot = 14;       // distance slots from here code their low bits with kAlign
constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
constexpr std::uint32_t kSmallestDictionary = 4096;
constexpr std::uint16_t kEvenOdds = 1024;  // of 2048

// Where each group of probabilities begins.
constexpr unsigned kIsMatch = 0;
constexpr unsigned kIsRep = kIsMatch + (kStates << kMaxPositionBits);
constexpr unsigned kIsRepG0 = kIsRep + kStates;
constexpr unsigned kIsRepG1 = kIsRepG0 + kStates;
constexpr unsigned kIsRepG2 = kIsRepG1 + kStates;
constexpr unsigned kIsRep0Long = kIsRepG2 + kStates;
constexpr unsigned kSlot = kIsRep0Long + (kStates << kMaxPositionBits);
constexpr unsigned kSpecialDistance = kSlot + 4 * 64;
constexpr unsigned kAlign = kSpecialDistance + 115;
// A length coder: two choices, then low and middle trees of 8 for each
// position state, and one high tree of 256.
constexpr unsigned kLengthLow = 2;
constexpr unsigned kLengthMiddle = kLengthLow + (8u << kMaxPositionBits);
constexpr unsigned kLengthHigh = kLengthMiddle + (8u << kMaxPositionBits);
constexpr unsigned kLengthCoder = kLengthHigh + 256;
constexpr unsigned kMatchLength = kAlign + 16;
constexpr unsigned kRepLength = kMatchLength + kLengthCoder;
constexpr unsigned kLiteral = kRepLength + kLengthCoder;
constexpr unsigned kLiteralCoder = 0x300;

}  // namespace

bool LzmaDecoder::Start(const unsigned char* properties, LzmaInput& input, std::uint32_t largestDictionary) {
  unsigned coded = properties[0];
  if (coded >= 9 * 5 * 5) return false;
  lc_ = coded % 9;
  coded /= 9;
  lp_ = coded % 5;
  pb_ = coded / 5;
  std::uint32_t size = 0;
  for (unsigned i = 0; i < 4; ++i) size |= std::uint32_t{properties[1 + i]} << (8 * i);
  if (lc_ + lp_ > 4 || size > largestDictionary) return false;
  if (size < kSmallestDictionary) size = kSmallestDictionary;
  if (size > dictionarySize_) {
    dictionary_.reset(new unsigned char[size]);
    dictionarySize_ = size;
  }
  const std::size_t probs = kLiteral + (kLiteralCoder << (lc_ + lp_));
  if (probs > probsSize_) {
    probs_.reset(new std::uint16_t[probs]);
    probsSize_ = probs;
  }
  for (std::size_t i = 0; i < probs; ++i) probs_[i] = kEvenOdds;
  // The ring is the stream's own dictionary, however large the buffer.
  ringSize_ = size;
  input_ = &input;
  inputFailed_ = damaged_ = ended_ = primed_ = false;
  position_ = 0;
  total_ = 0;
  state_ = 0;
  reps_[0] = reps_[1] = reps_[2] = reps_[3] = 0;
  pending_ = 0;
  return true;
}

void LzmaDecoder::CopyFrom(const LzmaDecoder& source) {
  if (source.dictionarySize_ > dictionarySize_) {
    dictionary_.reset(new unsigned char[source.dictionarySize_]);
    dictionarySize_ = source.dictionarySize_;
  }
  if (source.probsSize_ > probsSize_) {
    probs_.reset(new std::uint16_t[source.probsSize_]);
    probsSize_ = source.probsSize_;
  }
  // Only what the stream has written of its ring, and the tables it uses.
  const std::size_t written = source.total_ < source.ringSize_ ? static_cast<std::size_t>(source.total_) : source.ringSize_;
  std::copy(source.dictionary_.get(), source.dictionary_.get() + written, dictionary_.get());
  std::copy(source.probs_.get(), source.probs_.get() + kLiteral + (kLiteralCoder << (source.lc_ + source.lp_)),
            probs_.get());
  input_ = source.input_;
  inputFailed_ = source.inputFailed_;
  damaged_ = source.damaged_;
  ended_ = source.ended_;
  primed_ = source.primed_;
  range_ = source.range_;
  code_ = source.code_;
  lc_ = source.lc_;
  lp_ = source.lp_;
  pb_ = source.pb_;
  ringSize_ = source.ringSize_;
  position_ = source.position_;
  total_ = source.total_;
  state_ = source.state_;
  std::copy(source.reps_, source.reps_ + 4, reps_);
  pending_ = source.pending_;
}

LzmaStep LzmaDecoder::Decode(unsigned char* output, std::size_t& count) {
  output_ = output;
  const std::size_t room = count;
  count = 0;
  if (!primed_) {
    // The first byte is always 0; the next four start the code.
    range_ = kEndMarker;
    const bool zero = NextByte() == 0;
    code_ = 0;
    for (unsigned i = 0; i < 4; ++i) code_ = (code_ << 8) | NextByte();
    damaged_ = !zero || code_ == range_;
    primed_ = true;
  }
  while (count < room && !inputFailed_ && !damaged_) {
    if (pending_ > 0) {
      // As much of the match as the output has room for, in one go.
      const unsigned run = room - count < pending_ ? static_cast<unsigned>(room - count) : pending_;
      for (unsigned i = 0; i < run; ++i) Put(Back(reps_[0]));
      pending_ -= run;
      count += run;
      continue;
    }
    if (ended_) break;
    const std::uint64_t before = total_;
    Symbol();
    count += static_cast<std::size_t>(total_ - before);
  }
  output_ = nullptr;
  if (inputFailed_) return LzmaStep::kInputFailed;
  if (damaged_) return LzmaStep::kDamaged;
  return ended_ && pending_ == 0 ? LzmaStep::kEnded : LzmaStep::kGoesOn;
}

std::uint32_t LzmaDecoder::NextByte() {
  if (input_->left == 0 && !input_->Refill()) {
    inputFailed_ = true;
    return 0;
  }
  --input_->left;
  return *input_->at++;
}

inline void LzmaDecoder::Normalise() {
  // Each shift of the range brings in one more byte of the code: the one
  // test that most bits take stays in line, the input's refill out of it.
  if (range_ >= (1u << 24)) return;
  range_ <<= 8;
  code_ = (code_ << 8) | NextByte();
}

unsigned LzmaDecoder::Bit(std::uint16_t& prob) {
  const std::uint32_t bound = (range_ >> 11) * prob;
  unsigned bit;
  if (code_ < bound) {
    range_ = bound;
    prob = static_cast<std::uint16_t>(prob + ((2048 - prob) >> 5));
    bit = 0;
  } else {
    range_ -= bound;
    code_ -= bound;
    prob = static_cast<std::uint16_t>(prob - (prob >> 5));
    bit = 1;
  }
  Normalise();
  return bit;
}

std::uint32_t LzmaDecoder::DirectBits(unsigned count) {
  std::uint32_t value = 0;
  while (count-- > 0) {
    range_ >>= 1;
    const std::uint32_t bit = code_ >= range_ ? 1 : 0;
    if (bit != 0) code_ -= range_;
    Normalise();
    value = (value << 1) | bit;
  }
  return value;
}

unsigned LzmaDecoder::Tree(std::uint16_t* probs, unsigned bits) {
  unsigned m = 1;
  for (unsigned i = 0; i < bits; ++i) m = (m << 1) | Bit(probs[m]);
  return m - (1u << bits);
}

unsigned LzmaDecoder::ReverseTree(std::uint16_t* probs, unsigned bits) {
  unsigned m = 1;
  unsigned symbol = 0;
  for (unsigned i = 0; i < bits; ++i) {
    const unsigned bit = Bit(probs[m]);
    m = (m << 1) | bit;
    symbol |= bit << i;
  }
  return symbol;
}

unsigned LzmaDecoder::Length(std::uint16_t* probs, unsigned posState) {
  if (Bit(probs[0]) == 0) return Tree(probs + kLengthLow + (posState << 3), 3);
  if (Bit(probs[1]) == 0) return 8 + Tree(probs + kLengthMiddle + (posState << 3), 3);
  return 16 + Tree(probs + kLengthHigh, 8);
}

void LzmaDecoder::Put(unsigned char byte) {
  dictionary_[position_] = byte;
  position_ = position_ + 1 == ringSize_ ? 0 : position_ + 1;
  ++total_;
  *output_++ = byte;
}

unsigned char LzmaDecoder::Back(std::uint32_t distance) const {
  const std::size_t back = std::size_t{distance} + 1;
  return dictionary_[position_ >= back ? position_ - back : position_ + ringSize_ - back];
}

void LzmaDecoder::Symbol() {
  std::uint16_t* const p = probs_.get();
  const unsigned posState = static_cast<unsigned>(total_) & ((1u << pb_) - 1);
  if (Bit(p[kIsMatch + (state_ << kMaxPositionBits) + posState]) == 0) {
    const unsigned previous = total_ > 0 ? Back(0) : 0;
    const unsigned literalState = ((static_cast<unsigned>(total_) & ((1u << lp_) - 1)) << lc_) + (previous >> (8 - lc_));
    std::uint16_t* const coder = p + kLiteral + std::size_t{kLiteralCoder} * literalState;
    unsigned symbol = 1;
    if (state_ >= kLiteralStates) {
      // After a match the byte at its distance predicts this one, bit by
      // bit, until they first differ.
      unsigned matched = Back(reps_[0]);
      while (symbol < 0x100) {
        const unsigned matchedBit = (matched >> 7) & 1;
        matched <<= 1;
        const unsigned bit = Bit(coder[((1 + matchedBit) << 8) + symbol]);
        symbol = (symbol << 1) | bit;
        if (bit != matchedBit) break;
      }
    }
    while (symbol < 0x100) symbol = (symbol << 1) | Bit(coder[symbol]);
    Put(static_cast<unsigned char>(symbol));
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
    return;
  }
  unsigned length;
  if (Bit(p[kIsRep + state_]) != 0) {
    if (total_ == 0) {
      damaged_ = true;
      return;
    }
    if (Bit(p[kIsRepG0 + state_]) == 0) {
      if (Bit(p[kIsRep0Long + (state_ << kMaxPositionBits) + posState]) == 0) {
        // One byte at the last distance.
        state_ = state_ < kLiteralStates ? 9 : 11;
        Put(Back(reps_[0]));
        return;
      }
    } else {
      std::uint32_t distance;
      if (Bit(p[kIsRepG1 + state_]) == 0) {
        distance = reps_[1];
      } else {
        if (Bit(p[kIsRepG2 + state_]) == 0) {
          distance = reps_[2];
        } else {
          distance = reps_[3];
          reps_[3] = reps_[2];
        }
        reps_[2] = reps_[1];
      }
      reps_[1] = reps_[0];
      reps_[0] = distance;
    }
    length = Length(p + kRepLength, posState);
    state_ = state_ < kLiteralStates ? 8 : 11;
  } else {
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    length = Length(p + kMatchLength, posState);
    state_ = state_ < kLiteralStates ? 7 : 10;
    const unsigned slot = Tree(p + kSlot + std::size_t{length < 3 ? length : 3} * 64, 6);
    std::uint32_t distance = slot;
    if (slot >= 4) {
      const unsigned direct = (slot >> 1) - 1;
      distance = (2u | (slot & 1)) << direct;
      if (slot < kEndSlot) {
        distance += ReverseTree(p + kSpecialDistance + distance - slot, direct);
      } else {
        distance += (DirectBits(direct - 4) << 4) + ReverseTree(p + kAlign, 4);
      }
    }
    if (distance == kEndMarker) {
      // The encoder's last bytes leave the code at 0.
      ended_ = code_ == 0;
      damaged_ = !ended_;
      return;
    }
    reps_[0] = distance;
  }
  damaged_ = reps_[0] >= total_ || reps_[0] >= ringSize_;
  pending_ = damaged_ ? 0 : length + 2;
}

}  // namespace package
