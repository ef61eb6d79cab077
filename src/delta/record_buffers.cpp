// Records' bytes held in memory, or spooled to a temporary file past a
// bound.
#include "delta/record_buffers.h"

#include <algorithm>

namespace delta {

bool BytesOutput::Write(const void* bytes, std::size_t count) {
  const auto* from = static_cast<const unsigned char*>(bytes);
  // The vector grows as needed, so this write always succeeds.
  bytes_.insert(bytes_.end(), from, from + count);
  return true;
}

bool SpooledBytes::Write(const void* bytes, std::size_t count) {
  if (failed_) return false;
  const auto* from = static_cast<const unsigned char*>(bytes);
  // Once anything has spilled, nothing more is kept in memory, which keeps the bytes in order. For
  // example, with 10 bytes of room left and 30 written, 10 go to memory and 20 to the file.
  const std::size_t kept = spilled_ == 0 ? std::min(count, settings_.heldBytes - held_.size()) : 0;
  held_.insert(held_.end(), from, from + kept);
  if (kept == count) return true;
  // The file is opened only on the first overflow. A failure to open or append sticks, so every
  // later `Write` returns false.
  failed_ = (!file_.IsOpen() && !file_.Open(settings_.folder)) || !file_.Append(from + kept, count - kept);
  if (!failed_) spilled_ += count - kept;
  return !failed_;
}

bool SpooledBytes::CopyTo(packer::RecordOutput& out) const {
  if (failed_ || !out.Write(held_.data(), held_.size())) return false;
  // The chunk holds up to 1 MiB. It is empty when nothing spilled, and then the loop does not run.
  std::vector<unsigned char> chunk(std::min<std::uint64_t>(spilled_, std::uint64_t{1} << 20));
  for (std::uint64_t at = 0; at < spilled_;) {
    const std::size_t read = file_.ReadAt(chunk.data(), std::min<std::uint64_t>(chunk.size(), spilled_ - at), at);
    // A read that returns nothing means the file cannot be read back, so copying stops.
    if (read == 0 || !out.Write(chunk.data(), read)) return false;
    at += read;
  }
  return true;
}

}  // namespace delta
