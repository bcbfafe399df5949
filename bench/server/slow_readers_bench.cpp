// The service's resident memory while clients that never read hold answers open: 40
// connections each ask for a 10 MB front-end file and read nothing of it. Static files are
// sent piece by piece, so each connection holds one piece, not the file.
//
//   build/bench/bench_server --benchmark_filter=BM_SlowReaders
//
// Counters: rss_before_MB (the service idle), rss_after_MB (with the 40 connections stalled),
// growth_MB (the difference; the goal is less than 150).

#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/process_support.h"
#include "server/service/service_support.h"

namespace {

using server::testing::Service;
using server::testing::TempDir;

double rss_mb(pid_t pid) {
    const std::optional<std::string> rss = server::testing::status_field(pid, "VmRSS");
    return rss ? std::stod(*rss) / 1024 : 0;
}

// Waits until the resident size has stopped growing (the stalled writes have filled the
// sockets) and returns it.
double settled_rss_mb(pid_t pid) {
    double last = rss_mb(pid);
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        double now = rss_mb(pid);
        if (now <= last + 0.5 && i >= 5) return now;
        last = now;
    }
    return last;
}

void BM_SlowReaders(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    TempDir web;
    server::testing::write_file(web.path() / "index.html", "front\n");
    server::testing::write_file(web.path() / "asset.bin", std::string(10 << 20, 'a'));
    for (auto _ : state) {
        Service svc({.env = {{"VELLORAN_WEB_DIST", web.path().string()}}});
        if (!svc.running()) {
            state.SkipWithError("the service did not start");
            return;
        }
        // Warm up the paths a request takes, so that their first use is not counted.
        svc.get("/asset.bin");
        const double before = settled_rss_mb(svc.pid());
        std::vector<int> sockets;
        const std::string request = "GET /asset.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        for (int i = 0; i < clients; ++i) {
            int fd = server::testing::connect_loopback(svc.port());
            if (fd < 0 || ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
                state.SkipWithError("connect or send failed");
                break;
            }
            sockets.push_back(fd);
        }
        const double after = settled_rss_mb(svc.pid());
        // The service still answers others meanwhile.
        if (svc.get("/index.html").status != 200) state.SkipWithError("the service stopped answering");
        for (int fd : sockets) ::close(fd);
        state.counters["rss_before_MB"] = before;
        state.counters["rss_after_MB"] = after;
        state.counters["growth_MB"] = after - before;
    }
}
BENCHMARK(BM_SlowReaders)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
