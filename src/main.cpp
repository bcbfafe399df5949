#include "server/main.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer an error ends the process by SIGABRT rather than by exit status 1: an
// SVG judge worker that the library crashes (a stack overflow, say) must end by a signal, which
// is how the judge tells a drawing's failure from a worker that left.
extern "C" const char* __asan_default_options() { return "abort_on_error=1"; }
#endif

int main(int argc, char** argv) { return server::main(argc, argv); }
