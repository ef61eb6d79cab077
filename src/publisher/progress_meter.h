// The publisher's progress on a terminal, as pigz and zstd show theirs: one
// line on standard error, redrawn in place, with the files and the bytes
// done of the total, the rate and the time left; nothing when standard
// error is not a terminal, so that scripts and logs stay as they were.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace publisher {

// What the line says: "3/40 files, 12.5/80.0 MB, 4.2 MB/s, 0:16 left".
// Before a second has passed, or before any byte is done, the rate and the
// time left are not known and left out.
std::string MeterLine(std::uint64_t filesDone, std::uint64_t files, std::uint64_t bytesDone, std::uint64_t bytes,
                      double seconds);

class ProgressMeter {
 public:
  // `shown` says whether `err` is a terminal; `files` and `bytes` are the
  // work in all.
  ProgressMeter(std::ostream& err, bool shown, std::uint64_t files, std::uint64_t bytes);
  // Clears the line.
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  bool shown() const { return shown_; }
  // One file of `bytes` is done; the line is redrawn at most five times a
  // second.
  void FileDone(std::uint64_t bytes);
  // Clears the line, so that a message can be written on its place; the
  // next FileDone, or Restore, draws it again below.
  void Clear();
  // Draws the line that Clear took away again, as it stood; nothing when
  // none was taken away.
  void Restore();

 private:
  // Draws line_ in place of whatever the line showed.
  void Draw();

  std::ostream& err_;
  bool shown_;
  bool drawn_ = false;
  std::string line_;  // the line last drawn
  std::uint64_t files_, bytes_, filesDone_ = 0, bytesDone_ = 0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawnAt_{};
};

}  // namespace publisher
