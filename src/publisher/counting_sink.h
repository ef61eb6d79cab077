// A sink for a stream that is read only to learn what it inflates to: it
// counts the bytes and keeps none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "package/record_reader.h"

namespace publisher {

class CountingSink final : public package::InflateSink {
 public:
  bool Write(const unsigned char*, std::size_t count) override {
    size += count;
    return true;
  }
  std::uint64_t size = 0;
};

}  // namespace publisher
