#include "server/service/start_service.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "server/ansi/ansi.h"
#include "server/runtime/runtime.h"
#include "server/service/build_dir.h"
#include "server/service/file_watcher.h"
#include "server/service/session.h"
#include "server/sys/process.h"

#ifndef VELLORAN_WEB_DIST_DEFAULT
#define VELLORAN_WEB_DIST_DEFAULT "web/dist"
#endif

namespace server::service {

namespace {

std::filesystem::path web_dist_setting() {
    const char* env = std::getenv("VELLORAN_WEB_DIST");
    if (env && base::is_valid_utf8(env)) return env;
    return VELLORAN_WEB_DIST_DEFAULT;
}

std::filesystem::path resolve_web_dir() {
    std::filesystem::path dir = web_dist_setting();
    char* resolved = ::realpath(dir.c_str(), nullptr);
    if (!resolved) {
        int err = errno;
        std::fprintf(stderr, "error: could not resolve web/dist (%s): %s\n", base::display(dir).c_str(),
                     base::os_error_text(err).c_str());
        sys::exit_process(1);
    }
    std::filesystem::path out(resolved);
    std::free(resolved);
    return out;
}

// Every connection, build pipe and watched file takes a descriptor; at the usual soft limit of
// 1,024 about a thousand idle connections would stop the service accepting new ones. The hard
// limit is what the system allows this process; staying below it is not a failure.
void raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// 127.0.0.1 only: the token is the only boundary, so nothing else on the network may reach it.
tcp::acceptor bind_listener(net::io_context& io, uint16_t port) {
    tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        sys::fail(fmt::format("could not listen on 127.0.0.1:{}: {}", port,
                              ec.category() == boost::system::system_category() ? base::os_error_text(ec.value())
                                                                                  : ec.message()));
    return acceptor;
}

}  // namespace

std::string local_address(uint16_t port) { return fmt::format("http://127.0.0.1:{}/", port); }

void print_banner(uint16_t port, const std::string& token) {
    std::string out = "\n";
    out += ansi::logo_first_line;
    out += ansi::logo_second_line;
    out += "\n";
    out += fmt::format("  {}       {}{}{}?token={}{}\n", ansi::bold, local_address(port), ansi::reset, ansi::grey, token,
                       ansi::reset);
    out += "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

void start_service(const std::filesystem::path& directory, uint16_t port, const std::string& token,
                   config::ProjectConfig config, const std::vector<Route>& routes) {
    VL_INFO("server::service", "serving project", {"directory", base::display(directory)});
    raise_open_file_limit();
    auto setup = std::make_shared<ServiceSetup>();
    setup->web_dir = StaticRoot{resolve_web_dir()};
    setup->routes = routes;

    setup->state = AppState::make(std::move(config), token);

    // The project root: changed files are reported relative to it (whole when unreadable).
    std::error_code cwd_error;
    std::filesystem::path root = std::filesystem::current_path(cwd_error);
    if (auto failed = start_file_watcher(root, setup->state))
        sys::fail(fmt::format("{}: {}",
                              failed->step == WatcherError::Step::Create ? "failed to create file watcher"
                                                                         : "failed to watch project directory",
                              failed->error.message));

    runtime::Runtime& rt = runtime::current();
    // The listener belongs to the main thread, which runs the accept loop; connections run on
    // the runtime's workers, each on its own strand.
    net::io_context main_io;
    tcp::acceptor acceptor = bind_listener(main_io, port);
    // After the bind: a start that fails there leaves no directory behind.
    if (auto made = init_build_dir(); !made.ok()) sys::fail(made.error().message);
    const uint16_t bound = acceptor.local_endpoint().port();  // the real one for --port 0
    print_banner(bound, token);
    VL_INFO("server::service", "listening at " + local_address(bound));

    std::shared_ptr<const ServiceSetup> shared = setup;
    for (;;) {
        auto strand = net::make_strand(rt.io());
        tcp::socket socket(strand);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        if (ec) {  // one failed accept does not end the service (e.g. out of descriptors)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        net::co_spawn(strand, serve_connection(std::move(socket), shared), net::detached);
    }
}

}  // namespace server::service
