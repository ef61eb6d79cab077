// Extracting one record's stream into an open file.
#include "applier/inflate_to_file.h"

#include "applier/staging_progress.h"
#include "package/record_reader.h"

namespace applier {
namespace {

// Each chunk that the inflater hands over is written only while progress says to continue; a stop
// or a short write makes Write return false.
class FileSink final : public package::InflateSink {
 public:
  // The progress object is built on the package stream.
  FileSink(std::FILE* package, std::FILE* output) : progress_(package), output_(output) {}
  bool Write(const unsigned char* bytes, std::size_t count) override {
    return progress_.Continue() && std::fwrite(bytes, 1, count, output_) == count;
  }

 private:
  StagingProgress progress_;
  std::FILE* output_;
};

}  // namespace

package::InflateResult InflateToFile(package::ContentSource& content, std::FILE* output) {
  // The sink exists only for the duration of this one inflation.
  FileSink sink(content.file(), output);
  return content.InflateContent(sink);
}

}  // namespace applier
