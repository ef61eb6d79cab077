// Reading a package's records in apply mode.
#pragma once

#include <cstdio>

#include "applier/update.h"
#include "package/package_reader.h"

// Reads the next record with `reader` and stages it into `update`:
// a "file" record is inflated, a "dlta" record rebuilt from the old file,
// into a partial file beside its destination under the install directory;
// a "remv" record's file is checked for the commit to remove; the work
// summary is stepped over.
// Returns 1 when the record was staged and the stream stands on the next
// record (a removal of a file already gone, and the work summary, included),
// 0 when it could not be staged (a tag of no record, an empty or cut-short
// path or head, an indexed record's data out of place, or what the update
// refuses: see Update; its fault() says
// why), -1 at the trailer, whose payload length it consumes.
int ApplyNextRecord(package::PackageReader& reader, applier::Update& update);
