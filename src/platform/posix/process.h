// What the POSIX entry point hands to the platform layer.
#pragma once

namespace platform::posix {

// Keeps the program's arguments for CommandLineWords().
void SetArguments(int argc, char** argv);

}  // namespace platform::posix
