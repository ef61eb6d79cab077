// Extracting one record's zlib stream into a file.
#pragma once

#include <cstdio>

#include "package/record_reader.h"

namespace applier {

// Inflates the zlib stream at the package stream's position into `output`,
// every write checked. The package stream then stands on the first byte
// after the zlib stream.
// Returns kComplete when the whole stream inflated and its Adler-32
// matched; kDamaged or kCutShort for the package's data (or an inflater that
// cannot be set up); kSinkFailed when a write fails (a full disk) or the
// player cancelled.
package::InflateResult InflateToFile(std::FILE* package, std::FILE* output);

}  // namespace applier
