// The publisher's progress line: files and bytes done of the total, then,
// once a second has passed and bytes are done, the rate and the time left.
#include <gtest/gtest.h>

#include <sstream>

#include "publisher/progress_meter.h"

namespace {

TEST(ProgressMeterTest, TheLineSaysWhatIsDoneAndWhatIsLeft) {
  const struct {
    std::uint64_t filesDone, files, bytesDone, bytes;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 40, 0, 80'000'000, 0.0, "0/40 files, 0.0/80.0 MB"},
      {3, 40, 12'500'000, 80'000'000, 0.5, "3/40 files, 12.5/80.0 MB"},  // too soon for a rate
      {3, 40, 0, 80'000'000, 5.0, "3/40 files, 0.0/80.0 MB"},            // removals only so far
      {3, 40, 12'500'000, 80'000'000, 2.5, "3/40 files, 12.5/80.0 MB, 5.0 MB/s, 0:14 left"},
      {10, 10, 600'000'000, 600'000'000, 75.0, "10/10 files, 600.0/600.0 MB, 8.0 MB/s, 0:00 left"},
      {1, 2, 1'000'000, 200'000'000, 1.0, "1/2 files, 1.0/200.0 MB, 1.0 MB/s, 3:19 left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(publisher::MeterLine(c.filesDone, c.files, c.bytesDone, c.bytes, c.seconds), c.line);
  }
}

TEST(ProgressMeterTest, NothingIsWrittenOffATerminalAndTheLineIsClearedOnOne) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal);
    std::ostringstream err;
    {
      publisher::ProgressMeter meter(err, terminal, 2, 10);
      meter.FileDone(4);
      meter.FileDone(6);
    }
    if (!terminal) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_NE(err.str().find("\r2/2 files, 0.0/0.0 MB"), std::string::npos) << err.str();
      EXPECT_EQ(err.str().substr(err.str().size() - 4), "\r\x1b[K");
    }
  }
}

}  // namespace
