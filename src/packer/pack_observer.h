// What a pack tells whoever adds to it: the native program, which shows a
// progress line on a terminal and closes the records with their work
// summary. The Windows program sets no observer, so that its pack stays as
// it always was, and as small.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace packer {

class PackObserver {
 public:
  // The pack of the tree at `root` begins.
  virtual void Begin(const std::wstring& root) = 0;
  // One file's record is whole in the package: `recordBytes` of the
  // package for `fileBytes` of the file.
  virtual void RecordWritten(std::uint64_t fileBytes, std::uint64_t recordBytes) = 0;
  // A trace line is about to be written on the terminal, and has been.
  virtual void BeforeTrace() = 0;
  virtual void AfterTrace() = 0;
  // The walk has ended, with every record written when `whole`: what
  // follows the records goes to `package` now. False when it could not be
  // written whole.
  virtual bool End(std::FILE* package, bool whole) = 0;

 protected:
  ~PackObserver() = default;
};

// The observer of the packs from now on; none (nullptr) until set.
void SetPackObserver(PackObserver* observer);
PackObserver* CurrentPackObserver();

}  // namespace packer
