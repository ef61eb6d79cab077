// What a pack tells whoever watches it: the native program, which shows a
// progress line on a terminal. The Windows program sets no observer, so
// that it stays small. Either way the pack writes the same bytes.
#pragma once

#include <cstdint>
#include <string>

namespace packer {

class PackObserver {
 public:
  // The pack of the tree at `root` begins.
  virtual void Begin(const std::wstring& root) = 0;
  // One file's record, for `fileBytes` of the file, is whole in the package.
  virtual void RecordWritten(std::uint64_t fileBytes) = 0;
  // A trace line is about to be written on the terminal, and has been.
  virtual void BeforeTrace() = 0;
  virtual void AfterTrace() = 0;
  // The walk has ended.
  virtual void End() = 0;

 protected:
  ~PackObserver() = default;
};

// The observer of the packs from now on; none (nullptr) until set.
void SetPackObserver(PackObserver* observer);
PackObserver* CurrentPackObserver();

}  // namespace packer
