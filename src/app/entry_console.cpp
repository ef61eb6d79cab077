// The publisher's tool's entry point, native and on Windows: runs a
// publisher's option (--help, --list, ...) when word 1 names one, else one
// mode, and exits with 1 when an error or failure was reported, or with 3
// when a pack left files out, so scripts can tell the outcome.
#include <cstdlib>
#include <iostream>

#include "app/drivers.h"
#include "packer/pack_observer.h"
#include "packer/pack_workers.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "publisher/native_pack.h"
#include "publisher/publisher_options.h"

int main(int argc, char** argv) {
  platform::console::Begin(argc, argv);
  const std::optional<int> optionStatus =
      publisher::RunPublisherOption(platform::CommandLineWords(), std::cout, std::cerr);
  if (optionStatus) return *optionStatus;
  const std::optional<unsigned> workers = publisher::PackWorkers(std::getenv(publisher::kJobsVariable));
  if (!workers) {
    std::cerr << "quorvane-update: " << publisher::kJobsVariable
              << " must be a whole number from 1 to 1024 (see quorvane-update --help)\n";
    return publisher::kExitUsage;
  }
  packer::SetPackWorkers(*workers);
  // Pack mode's progress line, on a terminal only, as pigz and zstd show
  // theirs: a pipe or a log gets the trace alone.
  publisher::NativePack nativePack(std::cerr, platform::console::StandardErrorIsTerminal());
  packer::SetPackObserver(&nativePack);
  RunProgram();
  packer::SetPackObserver(nullptr);
  const int status = platform::console::ExitStatus();
  if (status == 0 && FilesLeftOutOfLastPack() > 0) return publisher::kExitPatchLacksFiles;
  return status;
}
