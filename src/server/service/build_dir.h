#pragma once
// The private directory of the builds' tree files, one per service process.
//
// Tree files are named by run id, and run ids start at 0 in every process: in a shared
// directory two services would read or delete each other's documents, and another local user
// could plant a link under a predictable name. So each service keeps them in a directory of
// its own (mode 0700, random name, prefix "velloran-build-"), removed when the service stops.

#include <filesystem>

#include "base/result.h"

namespace server::service {

// Creates the directory and installs the stop handling: on SIGINT, SIGTERM or SIGHUP the
// process is marked interrupted and its interruptible jobs (the exports) are given a few seconds
// to stop and undo what they made (base/interrupt.h); every running build's process group is
// killed, the directory removed, and what jobs still busy made undone (base::undo_for_interrupt)
// before the process ends by that signal, whatever a preview or export is still computing. Call
// once at start-up, with the runtime running. Fails with "Failed to create temp dir: {}".
base::Status init_build_dir();

// The directory; an internal fault before init_build_dir.
const std::filesystem::path& build_dir();

}  // namespace server::service
