#include "base/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace base {

namespace {

std::atomic<int> g_signal{0};
// The self-pipe: the handler writes one byte and nobody reads it, so the read end stays
// readable for every poller from then on.
int g_pipe[2] = {-1, -1};

void on_interrupt(int sig) {
    int expected = 0;
    if (g_signal.compare_exchange_strong(expected, sig)) {
        int saved = errno;
        [[maybe_unused]] ssize_t n = ::write(g_pipe[1], "!", 1);
        errno = saved;
    }
}

}  // namespace

void catch_interrupts() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;  // blocking calls carry on; the work loops poll the flag
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    });
}

int interrupt_signal() { return g_signal.load(std::memory_order_acquire); }

int interrupt_fd() { return g_pipe[0]; }

}  // namespace base
