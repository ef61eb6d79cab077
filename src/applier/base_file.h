// The file in the game folder that a delta rebuilds or a removal removes:
// found, opened and checked against the size and CRC-32 that its record
// names, before anything is replaced.
#pragma once

#include <cstdio>
#include <string>

#include "applier/update_fault.h"
#include "package/record_reader.h"
#include "platform/held_folder.h"
#include "platform/unique_file.h"

namespace applier {

enum class BaseState {
  kMatches,  // the file is there and is the one named
  kMissing,  // nothing of that name is there
  kDiffers,  // something else is there: `fault` says what
};

// Looks at the name `name` in the held folder `folder` alone, opening nothing: kMissing when
// nothing has that name, kDiffers (kBaseNotAFile) for a folder or a link,
// kMatches for a file, which may still differ in content.
BaseState LookAtBaseFile(const platform::HeldFolder& folder, const std::wstring& name, UpdateFault& fault);

// Looks at the file `name` in `folder` and opens it, checking only what
// costs no read: a plain file (a folder or a link differs, kBaseNotAFile:
// the old file is never reached through a link), the same file at the look
// and at the open, and the size `expectedSize`. On kMatches `opened`
// receives the file, open for reading: its content is checked by whoever
// reads it (CheckContent, or a copy or a rebuild that checks what it
// makes), so that a file is read once. On kDiffers, `fault` gets the kind,
// the expected and the found value; its path is left to the caller.
BaseState OpenBaseFile(const platform::HeldFolder& folder, const std::wstring& name, std::uint64_t expectedSize,
                       UpdateFault& fault, platform::UniqueFile& opened);

// OpenBaseFile, then CheckContent: the file is read forward once. On
// kMatches, `opened` (when given) receives the file, open for reading.
BaseState CheckBaseFile(const platform::HeldFolder& folder, const std::wstring& name,
                        const package::FileCheck& expected, UpdateFault& fault,
                        platform::UniqueFile* opened = nullptr);

// Reads the open file `file` from its start to its end and compares its
// size and CRC-32 with `expected`: kMatches, or kDiffers with `fault` as
// OpenBaseFile gives it (kBaseSizeDiffers, kBaseContentDiffers with the
// CRC-32s, kBaseUnreadable).
BaseState CheckContent(std::FILE* file, const package::FileCheck& expected, UpdateFault& fault);

}  // namespace applier
