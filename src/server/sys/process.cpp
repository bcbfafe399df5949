#include "server/sys/process.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/os_error.h"
#include "server/sys/utf8.h"

namespace server::sys {

void exit_process(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void fail(std::string_view message) {
    std::fflush(stdout);
    fmt::print(stderr, "error: {}\n", message);
    exit_process(1);
}

std::string os_error_text(int errnum) { return base::os_error_text(errnum); }

std::string display(const std::filesystem::path& path) { return to_lossy_utf8(path.native()); }

std::filesystem::path join(const std::filesystem::path& dir, std::string_view name) {
    std::string joined = dir.native();
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined.append(name);
    return std::filesystem::path(std::move(joined));
}

}  // namespace server::sys
