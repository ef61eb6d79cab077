// Extracting one whole file's content into a file.
#pragma once

#include <cstdio>

#include "package/content_source.h"
#include "package/record_reader.h"

namespace applier {

// Inflates the content that `content` has for the file in hand (its own
// zlib stream at the package stream's position, or its slice of a solid
// stream) into `output`, every write checked. The package stream then
// stands after what the file took of it.
// Returns kComplete when the whole content inflated with every check it
// has; kDamaged or kCutShort for the package's data (or an inflater that
// cannot be set up); kSinkFailed when a write fails (a full disk) or the
// player cancelled.
package::InflateResult InflateToFile(package::ContentSource& content, std::FILE* output);

}  // namespace applier
