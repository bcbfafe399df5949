/*
 * Flushes pending standard output, then reports the fault and aborts, which need not flush
 * streams.
 */
#include "base/fault.h"

#include <cstdio>
#include <cstdlib>

namespace base {

void fault(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "internal fault: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace base
