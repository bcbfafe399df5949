#pragma once

namespace server {

// The process entry: logging, resources, command line, dispatch. Returns the exit status.
int main(int argc, char** argv);

}  // namespace server
