// Counting a source tree with the pack's own walk.
#include "packer/measure_tree.h"

#include <algorithm>

#include "packer/tree_walk.h"
#include "platform/platform.h"

namespace packer {
namespace {

// The bytes of the file at `path`, 0 when it cannot be looked up. Its
// content is not opened: the record made of it later takes its times.
std::uint64_t BytesOf(const std::wstring& path) { return platform::SizeOfFileAt(path).value_or(0); }

// Counts the files handed over and their bytes, and writes nothing.
class MeasuringSink final : public RecordSink {
 public:
  bool Add(const std::wstring& sourcePath) override {
    ++size.files;
    size.bytes += BytesOf(sourcePath);
    return true;
  }
  bool Finish() override { return true; }
  TreeSize size;
};

// Keeps the files that hold 1/parts of the bytes counted so far. That share
// only grows, so a file that holds it of the whole tree held it when it was
// met; the ones that fell below it are dropped whenever the list doubles.
class LargeFileSink final : public RecordSink {
 public:
  explicit LargeFileSink(std::uint64_t parts) : parts_(parts == 0 ? 1 : parts) {}
  bool Add(const std::wstring& sourcePath) override {
    const std::uint64_t bytes = BytesOf(sourcePath);
    total_ += bytes;
    if (bytes > 0 && bytes >= Share()) {
      files_.push_back(SizedFile{sourcePath, bytes});
      if (files_.size() > 2 * parts_) DropSmall();
    }
    return true;
  }
  bool Finish() override {
    DropSmall();
    std::stable_sort(files_.begin(), files_.end(),
                     [](const SizedFile& a, const SizedFile& b) { return a.bytes > b.bytes; });
    return true;
  }
  std::vector<SizedFile> files_;

 private:
  std::uint64_t Share() const { return total_ / parts_; }
  void DropSmall() {
    const std::uint64_t share = Share();
    files_.erase(std::remove_if(files_.begin(), files_.end(), [share](const SizedFile& f) { return f.bytes < share; }),
                 files_.end());
  }

  const std::uint64_t parts_;
  std::uint64_t total_ = 0;
};

}  // namespace

TreeSize MeasureTree(const std::wstring& root) {
  MeasuringSink sink;
  std::size_t leftOut = 0;
  WalkTree(root, sink, false, leftOut);
  return sink.size;
}

std::vector<SizedFile> LargeFiles(const std::wstring& root, std::uint64_t parts) {
  LargeFileSink sink(parts);
  std::size_t leftOut = 0;
  WalkTree(root, sink, false, leftOut);
  sink.Finish();
  return std::move(sink.files_);
}

}  // namespace packer
