// Where the program's own image ends in its carrier file, so that apply
// mode tells a bare program (nothing after its image, or a signature
// alone) from a patch whose package is cut short or damaged (a download
// that stopped early).
#pragma once

#include <cstdio>

// True when bytes follow the image of the program file `carrier` (a PE file,
// or the native program's ELF file) other than a signature's certificate
// table; false for a bare program and for a file whose image cannot be
// told, which stays silent as before. Moves the stream's position.
bool CarriesBytesPastImage(std::FILE* carrier);
