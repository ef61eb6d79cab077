// The process-wide state of the drivers: what apply mode was given. Only
// the drivers read and write it; the packer and the applier are handed
// what they need.
#pragma once

#include <string>

// Apply mode: the game's install directory, set once the user confirmed;
// the record reader joins package paths to it.
extern std::wstring g_installDir;
