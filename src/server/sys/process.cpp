#include "server/sys/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/interrupt.h"

namespace server::sys {

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void fail(std::string_view message) {
    // An interrupted job fails with whatever it was doing; the signal is what ended it.
    if (int sig = base::interrupt_signal()) {
        std::fflush(stdout);
        fmt::print(stderr, "error: interrupted\n");
        exit_process(base::interrupt_status(sig));
    }
    std::fflush(stdout);
    fmt::print(stderr, "error: {}\n", message);
    exit_process(1);
}

}  // namespace server::sys
