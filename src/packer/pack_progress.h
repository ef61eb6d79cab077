// What a pack tells a view of its progress: the native program's terminal
// line is one. The Windows program has no console and sets none, so its
// pack runs as it always did.
#pragma once

#include <cstdint>
#include <string>

namespace packer {

class PackProgress {
 public:
  // The pack of the tree at `root` begins.
  virtual void Begin(const std::wstring& root) = 0;
  // One file's record is in the package: `bytes` of the file.
  virtual void FileWritten(std::uint64_t bytes) = 0;
  // A trace line is about to be written on the view's place, and has been.
  virtual void BeforeTrace() = 0;
  virtual void AfterTrace() = 0;
  // The pack has ended, whole or not.
  virtual void End() = 0;

 protected:
  ~PackProgress() = default;
};

// The view that the packs from now on report into; none (nullptr) until set.
void SetPackProgress(PackProgress* progress);
PackProgress* CurrentPackProgress();

}  // namespace packer
