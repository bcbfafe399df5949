#include "server/sys/process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "server/sys/svg_judge_pool.h"

namespace server::sys {

const char* const kInterrupted = "error: interrupted\n";

namespace {

// How long an interrupted command may take to stop on its own: frames under way finish, a child
// asked to stop closes what it writes, the player's cache thread finishes its frame.
constexpr std::chrono::seconds kStopGrace{2};

}  // namespace

void end_on_interrupt() {
    base::catch_interrupts();
    base::end_interrupted_after(kStopGrace, kInterrupted);
}

void exit_process(int status) {
    base::claim_process_end();
    end_svg_judge();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void fail(std::string_view message) {
    // An interrupted job fails with whatever it was doing; the signal is what ended it. What
    // other threads made and have not undone yet goes too.
    if (int sig = base::interrupt_signal()) base::end_interrupted(sig, kInterrupted);
    base::claim_process_end();
    std::fflush(stdout);
    fmt::print(stderr, "error: {}\n", message);
    exit_process(1);
}

}  // namespace server::sys
