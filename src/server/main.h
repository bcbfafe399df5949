#pragma once

namespace server {

// The process entry: builds the runtime, then on the main thread installs logging, sets up the
// process-wide resources, parses the command line and runs the chosen subcommand. Returns 0
// when the subcommand finishes; every failure ends the process itself (status 1, or 2 for
// argument errors).
int main(int argc, char** argv);

}  // namespace server
