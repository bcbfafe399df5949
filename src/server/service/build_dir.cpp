#include "server/service/build_dir.h"

#include <chrono>
#include <csignal>
#include <memory>

#include <boost/asio/signal_set.hpp>

#include "base/fault.h"
#include "base/interrupt.h"
#include "base/temp_dir.h"
#include "server/lancher/command.h"
#include "server/runtime/runtime.h"

namespace server::service {

namespace {

// How long jobs may take to undo what they made once the service is stopped: a child asked to
// stop is killed after a few seconds, and a frame under way finishes. A job still busy then (a
// worker deep in one frame) is not waited for: what it made is undone without it, and the service
// ends within 5 s of the signal.
constexpr std::chrono::seconds kStopLimit{3};

std::unique_ptr<base::TempDir> g_dir;  // set once at start-up, before any build
std::unique_ptr<boost::asio::signal_set> g_stop;

}  // namespace

base::Status init_build_dir() {
    if (g_dir) base::fault("init_build_dir called twice");
    auto dir = base::TempDir::create("velloran-build-");
    if (!dir.ok()) return base::Error("Failed to create temp dir: " + dir.error().message);
    g_dir = std::make_unique<base::TempDir>(std::move(dir).value());

    g_stop = std::make_unique<boost::asio::signal_set>(runtime::current().io(), SIGINT, SIGTERM, SIGHUP);
    g_stop->async_wait([](const boost::system::error_code& ec, int signal) {
        if (ec) return;
        // The builds' groups go at once; running exports stop their children's groups and
        // remove what they made, which may take a few seconds.
        lancher::kill_all_groups();
        base::interrupt_now(signal);
        base::wait_for_interruptible_work(kStopLimit);
        lancher::kill_all_groups();  // builds started meanwhile
        g_dir->remove();
        // What jobs that are still busy made: their children's groups, private directories and
        // temporary files.
        base::undo_for_interrupt();
        // End as the signal would have ended the process without this handler.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    });
    return {};
}

const std::filesystem::path& build_dir() {
    if (!g_dir) base::fault("build_dir used before init_build_dir");
    return g_dir->path();
}

}  // namespace server::service
