// The system calls behind HeldFolder, one try each, which each backend
// supplies: the portable part (held_folder.cpp) checks the names, calls the
// test hooks and retries. A folder is a descriptor on POSIX and a HANDLE on
// Windows; kNoFolder stands for none. A call that fails leaves its reason
// where LastFailure() (platform/retry.h) reads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/held_folder.h"

namespace platform::held {

using Folder = std::intptr_t;
constexpr Folder kNoFolder = -1;

// The folder at a whole path, following links; kNoFolder on failure.
Folder OpenRoot(const std::wstring& path);
// The folder `name` in `folder`, never through a link; kNoFolder on failure.
Folder OpenChild(Folder folder, const std::wstring& name);
// A new folder `name` in `folder`, held; kNoFolder when it cannot be made.
Folder MakeChild(Folder folder, const std::wstring& name);
void Close(Folder folder);

bool RemoveEmptyChild(Folder folder, const std::wstring& name);
std::FILE* CreateNew(Folder folder, const std::wstring& name);
std::FILE* OpenPlainFile(Folder folder, const std::wstring& name);
bool MoveName(Folder from, const std::wstring& fromName, Folder to, const std::wstring& toName, bool replace);
bool LinkName(Folder from, const std::wstring& existing, Folder to, const std::wstring& linkName);
bool RemoveName(Folder folder, const std::wstring& name);
std::optional<NameInfo> LookAtName(Folder folder, const std::wstring& name);
// HeldFolder::OccupantOf, its own tries included: on Windows, a file that
// another program holds open is in the way unless the hold passes.
Occupant OccupantOfName(Folder folder, const std::wstring& name);
bool ReadTimesOf(Folder folder, const std::wstring& name, FileTimes& times);
bool WriteTimesOf(Folder folder, const std::wstring& name, const FileTimes& times);
bool FlushName(Folder folder, const std::wstring& name);
bool FlushFolder(Folder folder);
bool FlushNameAlone(Folder folder, const std::wstring& name);
bool FlushNamesOf(Folder folder);
std::optional<std::uint64_t> FileSystemOf(Folder folder);

}  // namespace platform::held
