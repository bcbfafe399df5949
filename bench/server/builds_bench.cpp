// The build channel under load, against the real service on 127.0.0.1 with the Python
// stand-in for the generator:
//   BM_BuildLines: a build printing 100,000 lines; lines per second delivered to the client
//                  from the request to "done" (lines_per_s, the generator's start included) and
//                  from the first line to "done" (stream_lines_per_s), while a second client lists
//                  the project (GET /ls): its p99 latency.
//   BM_FileChangedLatency: from a file write outside the editor to its file_changed message.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "server/service/service_support.h"
#include "server/subprocess_support.h"
#include "server/ws_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using server::testing::WsClient;

constexpr int kLines = 100000;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

server::testing::ServiceOptions options() {
    server::testing::ServiceOptions o = server::testing::standin_options();
    o.env["VELLORAN_LOG"] = "info";  // a debug line per message would measure the logger
    return o;
}

void BM_BuildLines(benchmark::State& state) {
    server::testing::Service service(options());
    if (!service.running()) return state.SkipWithError(service.output().c_str());
    fs::create_directories(service.project() / "scenes");
    server::testing::write_file(service.project() / "scenes/lines.vlpy",
                                "sys.stdout.write(''.join('line %d of the build\\n' % i for i in range(" +
                                    std::to_string(kLines) + ")))\n");
    WsClient ws(service.port(), service.with_token("/ws"));
    ws.read();  // config
    std::vector<double> ls_ms;
    double lines_per_s = 0, stream_lines_per_s = 0;
    for (auto _ : state) {
        std::atomic<bool> streaming{true};
        std::thread lister([&] {
            while (streaming) {
                auto t = Clock::now();
                auto reply = service.get(service.with_token("/ls"));
                ls_ms.push_back(ms_since(t));
                if (reply.status != 200) state.SkipWithError("GET /ls failed");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        auto start = Clock::now();
        Clock::time_point first_line;
        ws.send_text(R"({"type":"run","path":"scenes/lines.vlpy"})");
        int lines = 0;
        while (auto m = ws.read(std::chrono::seconds(60))) {
            if (server::testing::is_done(*m)) break;
            if (m->rfind(R"({"type":"output")", 0) == 0 && lines++ == 0) first_line = Clock::now();
        }
        double seconds = ms_since(start) / 1000;
        double stream_seconds = ms_since(first_line) / 1000;
        streaming = false;
        lister.join();
        if (lines != kLines) state.SkipWithError("lines lost");
        state.SetIterationTime(seconds);
        lines_per_s = lines / seconds;
        stream_lines_per_s = lines / stream_seconds;
    }
    state.counters["lines_per_s"] = lines_per_s;
    state.counters["stream_lines_per_s"] = stream_lines_per_s;
    state.counters["ls_p50_ms"] = percentile(ls_ms, 0.50);
    state.counters["ls_p99_ms"] = percentile(ls_ms, 0.99);
    state.counters["ls_requests"] = static_cast<double>(ls_ms.size());
}
BENCHMARK(BM_BuildLines)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FileChangedLatency(benchmark::State& state) {
    server::testing::Service service(options());
    if (!service.running()) return state.SkipWithError(service.output().c_str());
    WsClient ws(service.port(), service.with_token("/ws"));
    ws.read();  // config
    std::vector<double> latencies;
    int n = 0;
    for (auto _ : state) {
        const std::string name = "changed" + std::to_string(n++) + ".txt";
        const std::string expected = R"({"type":"file_changed","path":")" + name + "\"}";
        auto start = Clock::now();
        server::testing::write_file(service.project() / name, "x");
        bool seen = false;
        while (auto m = ws.read(std::chrono::seconds(5))) {
            if (*m == expected) {
                seen = true;
                break;
            }
        }
        double ms = ms_since(start);
        if (!seen) state.SkipWithError("no file_changed message");
        latencies.push_back(ms);
        state.SetIterationTime(ms / 1000);
        // Let the file's later events (modify, close) pass before the next write.
        while (ws.read(std::chrono::milliseconds(20))) {
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.50);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_FileChangedLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace
