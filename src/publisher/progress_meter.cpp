// The publisher's progress line.
#include "publisher/progress_meter.h"

#include <cmath>
#include <cstdio>

namespace publisher {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

std::string Megabytes(std::uint64_t bytes) {
  char text[32];
  // Decimal megabytes to one place: 12,500,000 bytes prints "12.5".
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  return text;
}

std::string Duration(double seconds) {
  // Rounded to whole seconds, then minutes and seconds: 75.4 s gives 75, printed "1:15"; minutes
  // are not carried into hours.
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string MeterLine(std::uint64_t filesDone, std::uint64_t files, std::uint64_t bytesDone, std::uint64_t bytes,
                      double seconds) {
  std::string line = std::to_string(filesDone) + "/" + std::to_string(files) + " files, " + Megabytes(bytesDone) +
                     "/" + Megabytes(bytes) + " MB";
  // The rate is the average since construction. For 12.5 of 80 MB after 3 s, 12.5e6 / 3 ≈ 4.17e6
  // prints "4.2 MB/s", and 67.5e6 / 4.17e6 ≈ 16.2 s prints "0:16".
  if (seconds >= 1 && bytesDone > 0) {
    const double rate = static_cast<double>(bytesDone) / seconds;
    line += ", " + Megabytes(static_cast<std::uint64_t>(rate)) + " MB/s, " +
            Duration(static_cast<double>(bytes > bytesDone ? bytes - bytesDone : 0) / rate) + " left";
  }
  return line;
}

ProgressMeter::ProgressMeter(std::ostream& err, bool shown, std::uint64_t files, std::uint64_t bytes)
    : err_(err), shown_(shown), files_(files), bytes_(bytes) {}

ProgressMeter::~ProgressMeter() { Clear(); }

void ProgressMeter::FileDone(std::uint64_t bytes) {
  ++filesDone_;
  bytesDone_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // Redraws after a Clear at once, and when the last file is counted whatever the interval, so the
  // final count always shows.
  if (!shown_ || (drawn_ && now - drawnAt_ < kRedrawInterval && filesDone_ < files_)) return;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  line_ = MeterLine(filesDone_, files_, bytesDone_, bytes_, seconds);
  drawnAt_ = now;
  Draw();
}

void ProgressMeter::Clear() {
  if (!drawn_) return;
  // Back to the line's start and erase to its end, leaving the cursor where a message can begin.
  err_ << "\r\x1b[K" << std::flush;
  drawn_ = false;
}

void ProgressMeter::Restore() {
  // An empty line_ means nothing was ever drawn, so there is nothing to put back.
  if (!drawn_ && !line_.empty()) Draw();
}

void ProgressMeter::Draw() {
  // Back to the line's start, the line, and the rest of the old one erased.
  err_ << '\r' << line_ << "\x1b[K" << std::flush;
  drawn_ = true;
}

}  // namespace publisher
