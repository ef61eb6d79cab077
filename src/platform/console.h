// What the console programs add to the platform: the publisher's tool, the
// native one and the Windows one, shows its boxes as lines on standard output
// and standard error (console_dialogue.cpp), ends with an exit status that
// tells the outcome, and draws its progress line on a terminal only.
#pragma once

namespace platform::console {

// Called first by the entry point: keeps the program's arguments for
// CommandLineWords() (POSIX; Windows reads its own command line), and
// readies the standard streams for UTF-8 text and the progress line's
// control sequences (Windows).
void Begin(int argc, char** argv);

// 0, or 1 once the run has shown an error, failure or cancel box.
int ExitStatus();

// Whether standard error is a terminal that draws the progress line (on
// Windows, a console that takes its control sequences).
bool StandardErrorIsTerminal();

}  // namespace platform::console
