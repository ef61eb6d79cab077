// A sink that keeps every byte a reader hands it, for tests that compare
// what came out of a stream with what went in.
#pragma once

#include "package/record_reader.h"
#include "test_files.h"

class CollectingSink final : public package::InflateSink {
 public:
  bool Write(const unsigned char* bytes, std::size_t count) override {
    content.insert(content.end(), bytes, bytes + count);
    return true;
  }
  Bytes content;
};
