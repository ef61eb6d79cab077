// Counting a source tree with the pack's own walk.
#include "packer/measure_tree.h"

#include "packer/tree_walk.h"
#include "platform/unique_file.h"

namespace packer {
namespace {

// Counts the files handed over and their bytes, and writes nothing.
class MeasuringSink final : public RecordSink {
 public:
  bool Add(const std::wstring& sourcePath) override {
    ++size.files;
    const platform::UniqueFile file(platform::OpenFile(sourcePath, "rb"));
    if (file) size.bytes += platform::SizeOfStream(file.get()).value_or(0);
    return true;
  }
  bool Finish() override { return true; }
  TreeSize size;
};

}  // namespace

TreeSize MeasureTree(const std::wstring& root) {
  MeasuringSink sink;
  std::size_t leftOut = 0;
  WalkTree(root, sink, false, leftOut);
  return sink.size;
}

}  // namespace packer
