// Staging a whole file, and finding a destination that is already the file.
#include "applier/whole_file_step.h"

#include <cstring>

#include "applier/base_file.h"
#include "applier/inflate_to_file.h"
#include "package/layout.h"
#include "platform/unique_file.h"

namespace applier::whole_file_step {
namespace {

// True when the files `a` and `b` in `folder` hold the same bytes. The sizes are
// compared first, so a file of another size costs no read; one of the same
// size is read up to its first difference. Compared once the partial file
// is written, which the system still holds in memory, rather than inside
// the inflate loop.
bool SameContent(const platform::HeldFolder& folder, const std::wstring& a, const std::wstring& b) {
  const platform::UniqueFile first(folder.OpenForReading(a));
  const platform::UniqueFile second(folder.OpenForReading(b));
  if (!first || !second) return false;
  const std::optional<std::uint64_t> size = platform::SizeOfStream(first.get());
  if (!size || size != platform::SizeOfStream(second.get())) return false;
  unsigned char one[package::StreamChunkSize];
  unsigned char other[package::StreamChunkSize];
  for (;;) {
    const std::size_t read = std::fread(one, 1, sizeof one, first.get());
    if (std::fread(other, 1, sizeof other, second.get()) != read || std::memcmp(one, other, read) != 0) return false;
    if (read < sizeof one) return !std::ferror(first.get()) && !std::ferror(second.get());
  }
}

}  // namespace

Staged Stage(package::ContentSource& content, std::FILE* partial, const Step& step, const StepPaths& paths) {
  const bool inflated = InflateToFile(content, partial) == 1;
  if (!CloseWritten(partial) || !inflated) return Staged::kFailed;
  // Only a destination with the record's last write time is read: a rerun
  // gave it those times, and a copy keeps them. Any other is replaced
  // unread, so that an update reads no old file and never waits on one
  // that a scanner holds. The old file is never reached through a link: a
  // link at the destination is replaced as a file.
  platform::FileTimes found;
  UpdateFault ignored;
  const platform::HeldFolder& folder = *paths.folder;
  if (!step.replaces || !folder.ReadTimes(paths.destination, found) || found.lastWrite != step.times.lastWrite ||
      LookAtBaseFile(folder, paths.destination, ignored) != BaseState::kMatches ||
      !SameContent(folder, paths.partial, paths.destination)) {
    return Staged::kWritten;
  }
  RemoveIfStill(folder, paths.partial, step.partial);
  return Staged::kSameAsDestination;
}

}  // namespace applier::whole_file_step
