#pragma once
// The editor service as its users meet it: the real executable serving a temporary project on
// a free loopback port, and a plain HTTP/1.1 client that sends requests byte for byte.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/subprocess_support.h"

namespace server::testing {

struct HttpReply {
    int status = 0;                              // 0: no answer (connection closed or timed out)
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;                            // de-chunked

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A TCP connection (close-on-exec) to 127.0.0.1:`port`, or -1 when none could be made.
int connect_loopback(uint16_t port);

// Sends `raw` (a whole request, or several) to 127.0.0.1:`port` and reads until the server
// closes the connection; answers are parsed in order.
// `head`: the answers are to HEAD requests (no bodies follow their headers).
std::vector<HttpReply> http_exchange(uint16_t port, const std::string& raw, bool head = false);

// Reads one answer (to a HEAD request with `head`) from the connected socket `fd`, which stays
// open; bytes that follow it are dropped. Status 0 when the connection ended, or no whole
// answer came within 30 s.
HttpReply read_reply(int fd, bool head = false);

struct ServiceOptions {
    std::string token = "test-token";
    std::string port = "0";
    std::vector<std::string> extra_args;
    std::map<std::string, std::optional<std::string>> env;
    bool with_web_dist = true;  // VELLORAN_WEB_DIST = the fixture front end
    // Called with the project directory (velloran.toml written) before the service starts.
    std::function<void(const std::filesystem::path& project)> prepare;
    // A program and its arguments that run the executable (which follows with its arguments),
    // for example {"prlimit", "--nofile=256:1024"}; it must exec it, keeping the process id.
    std::vector<std::string> command_prefix;
    // When set, the service may reserve this many bytes of address space only.
    std::optional<uint64_t> address_space_limit;
    // When set, the service runs on this many of the test's processors only (its pools size
    // themselves to them), so that a test that keeps it busy leaves the others some.
    std::optional<int> processors;
};

// Options of a service that runs the Python stand-in for the scene generator, which logs each
// start to `log` (an empty path: no log).
ServiceOptions standin_options(const std::filesystem::path& log = {});

// `velloran open` on a fresh project (velloran.toml only) with --port 0; ready once the banner
// has shown the bound port. The process is killed when the object goes.
class Service {
public:
    explicit Service(ServiceOptions options = {});
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    uint16_t port() const { return port_; }
    // The service's process id (-1 once it has ended and been waited for).
    pid_t pid() const { return pid_; }
    const std::string& token() const { return options_.token; }
    const std::filesystem::path& project() const { return project_.path(); }
    bool running() const { return port_ != 0; }
    // Standard output and standard error so far.
    std::string output() const;
    // Waits for the process to end (after a start-up failure) and returns its exit status.
    int wait_exit();
    // Sends `signal` and waits for the process to end, at most `limit` (then it is killed):
    // its wait status, or nothing when it had to be killed.
    std::optional<int> stop_with(int signal, std::chrono::milliseconds limit);

    // One request on its own connection ("Connection: close"). `target` is sent as written.
    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {},
                      const std::map<std::string, std::string>& headers = {}) const;
    HttpReply get(const std::string& target) const { return request("GET", target); }
    // `target` with the right token appended ("?token=…" or "&token=…").
    std::string with_token(const std::string& target) const;

private:
    ServiceOptions options_;
    TempDir project_;
    pid_t pid_ = -1;
    int exit_status_ = -1;
    uint16_t port_ = 0;
    int out_fd_ = -1;
    mutable std::mutex mutex_;
    std::string output_;
    std::thread reader_;
};

// The fixture front end.
std::filesystem::path fixture_web_dist();

}  // namespace server::testing
