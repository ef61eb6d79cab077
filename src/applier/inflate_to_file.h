// Extracting one whole file's content into a file.
#pragma once

#include <cstdio>

#include "package/content_source.h"

namespace applier {

// Inflates the content that `content` has for the file in hand (its own
// zlib stream at the package stream's position, or its slice of a solid
// stream) into `output`, every write checked. The package stream then
// stands after what the file took of it.
// Returns 1 when the whole content inflated with every check it has; 0
// when the data is damaged or ends first, the inflater cannot be set up, a
// write fails (a full disk), or the player cancelled.
int InflateToFile(package::ContentSource& content, std::FILE* output);

}  // namespace applier
