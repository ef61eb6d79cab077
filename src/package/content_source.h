// Where the staging of a whole file takes its content from: the file's own
// zlib stream, or its slice of a solid stream that small files share
// (layout.h). The package reader is one; the staging asks no more of it.
#pragma once

#include <cstdio>

#include "package/record_reader.h"

namespace package {

class ContentSource {
 public:
  // Hands the content of the whole file that the reader last gave to
  // `sink`, chunk by chunk, with every check its stream has (the Adler-32,
  // and for a solid stream that it ends exactly after its last file).
  virtual InflateResult InflateContent(InflateSink& sink) = 0;
  // The carrier, whose position tells how far the staging has read.
  virtual std::FILE* file() const = 0;

 protected:
  ~ContentSource() = default;
};

}  // namespace package
