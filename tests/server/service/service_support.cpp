/*
 * Runs the real service as a child process and talks plain HTTP/1.1 to it over loopback sockets.
 * Construction prepares a project directory, environment and arguments, forks, and waits until the
 * child's output names its port. A reader thread collects that output under a mutex for as long as
 * the pipe is open. A request uses a connection of its own, reads until the service closes it and
 * then parses the bytes. On the way down the process is reaped before the reader is joined,
 * because the reader ends only when the pipe has no writer left.
 */
#include "server/service/service_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <regex>
#include <stdexcept>

#include "server/python_support.h"

extern char** environ;

namespace server::testing {

namespace {

// `tolower` is undefined for negative values, which a plain char above 127 can have, hence the
// cast.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Parses one answer from the front of `data`; false when it is incomplete.
bool parse_one(std::string& data, HttpReply& reply, bool head_request) {
    // While the headers are incomplete `data` stays as it is, so a caller can append more bytes
    // and try again.
    size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    std::string head = data.substr(0, end);
    size_t pos = 0;
    auto next_line = [&] {
        size_t nl = head.find("\r\n", pos);
        std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? head.size() : nl + 2;
        return line;
    };
    std::string status_line = next_line();
    // "HTTP/1.1 200" is the shortest usable line: nine characters, then the three digits of the
    // status.
    if (status_line.size() < 12) return false;
    reply.status = std::stoi(status_line.substr(9, 3));
    while (pos < head.size()) {
        std::string line = next_line();
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Names are stored in lower case, so lookups must use lower case too. A repeated header
        // keeps its last value.
        reply.headers[lower(line.substr(0, colon))] = value;
    }
    size_t body_start = end + 4;
    // The final answer follows in the same stream, so the interim one is removed and parsing
    // starts over with an empty reply.
    if (reply.status == 100) {  // an interim answer
        data.erase(0, body_start);
        reply = {};
        return parse_one(data, reply, head_request);
    }
    // An answer to HEAD may announce a length but carries no body, so waiting for one would never
    // end.
    if (head_request) {
        data.erase(0, body_start);
        return true;
    }
    // A chunk is a hexadecimal size line, the data and a line break; size 0 ends the body. In
    // "3\r\nabc\r\n0\r\n\r\n" the first chunk moves `p` from 0 to 8 and the last one to 13, the
    // start of the next answer.
    if (lower(reply.header("transfer-encoding")) == "chunked") {
        size_t p = body_start;
        for (;;) {
            size_t nl = data.find("\r\n", p);
            if (nl == std::string::npos) return false;
            size_t len = std::stoul(data.substr(p, nl - p), nullptr, 16);
            if (data.size() < nl + 2 + len + 2) return false;
            reply.body += data.substr(nl + 2, len);
            p = nl + 2 + len + 2;
            if (len == 0) break;
        }
        data.erase(0, p);
        return true;
    }
    // An answer with neither a length nor chunks counts as having no body, as a 204 has none.
    size_t len = reply.headers.count("content-length") ? std::stoul(reply.header("content-length")) : 0;
    if (data.size() < body_start + len) return false;
    reply.body = data.substr(body_start, len);
    data.erase(0, body_start + len);
    return true;
}

}  // namespace

// The caller owns the descriptor and must close it; -1 means failure. Close-on-exec keeps a
// service started later from inheriting the connection and holding it open.
int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the other side closes, so the last request in `raw` should ask for that, or the call
// waits for the timeout. Several requests may be sent at once; `head` then applies to each of
// their answers.
std::vector<HttpReply> http_exchange(uint16_t port, const std::string& raw, bool head) {
    int fd = connect_loopback(port);
    if (fd < 0) return {};
    timeval tv{120, 0};  // bounds a hang only: an export answers once its generator runs are done
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < raw.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the tests. Reading goes on after such an error, since an early answer may
        // already have arrived.
        ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    std::vector<HttpReply> replies;
    for (;;) {
        HttpReply r;
        if (!parse_one(data, r, head)) break;
        replies.push_back(std::move(r));
    }
    return replies;
}

// For connections that stay open: returns as soon as one answer is complete and leaves `fd` to the
// caller. Bytes received beyond that answer are dropped, and a close or timeout gives an empty
// reply.
HttpReply read_reply(int fd, bool head) {
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string data;
    char buf[65536];
    for (;;) {
        // A fresh reply for each attempt, because an incomplete chunked body has already been
        // appended to the old one.
        HttpReply reply;
        if (parse_one(data, reply, head)) return reply;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return {};
        data.append(buf, static_cast<size_t>(n));
    }
}

ServiceOptions standin_options(const std::filesystem::path& log) {
    ServiceOptions options;
    for (const auto& [name, value] : python_standin_env(log)) options.env[name] = value;
    return options;
}

std::filesystem::path fixture_web_dist() { return std::filesystem::path(VL_TEST_DATA_DIR) / "service/fixtures/web"; }

Service::Service(ServiceOptions options) : options_(std::move(options)) {
    // Written before `prepare` runs, so a test can replace it.
    write_file(project_.path() / "velloran.toml", "fps = 24\n");
    if (options_.prepare) options_.prepare(project_.path());
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        size_t eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["NO_COLOR"] = "1";
    vars.erase("VELLORAN_LOG");
    if (options_.with_web_dist) vars["VELLORAN_WEB_DIST"] = fixture_web_dist().string();
    // Applied last, so a test's settings win over the inherited ones and the defaults above. An
    // entry without a value removes the variable.
    for (auto& [k, v] : options_.env) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> env, argv = options_.command_prefix;
    for (std::string arg : {std::string(VL_VELLORAN_EXE), std::string("open"), project_.path().string(),
                            std::string("--port"), options_.port})
        argv.push_back(std::move(arg));
    for (auto& [k, v] : vars) env.push_back(k + "=" + v);
    argv.push_back("--token");
    argv.push_back(options_.token);
    argv.insert(argv.end(), options_.extra_args.begin(), options_.extra_args.end());
    // These point into `argv` and `env`, which must not change from here on. They are built before
    // the fork because another thread may hold the allocator's lock at that moment, and the child
    // would wait for it forever.
    std::vector<char*> argv_c, env_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(e.data());
    env_c.push_back(nullptr);

    int out[2];
    // Both ends close on exec; the copies that `dup2` makes do not, so the service keeps only its
    // standard output and error.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        cpu_set_t allowed;
        // Takes the first processors this process may use: with 2, 3 and 5 allowed and a limit of
        // two, the child gets 2 and 3. The choice survives exec.
        if (options_.processors && sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            cpu_set_t chosen;
            CPU_ZERO(&chosen);
            for (int cpu = 0, left = *options_.processors; cpu < CPU_SETSIZE && left > 0; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &chosen);
                    --left;
                }
            sched_setaffinity(0, sizeof chosen, &chosen);
        }
        if (options_.address_space_limit) {
            rlimit limit{*options_.address_space_limit, *options_.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        dup2(out[1], 1);
        dup2(out[1], 2);
        if (options_.command_prefix.empty()) execve(argv_c[0], argv_c.data(), env_c.data());
        else execvpe(argv_c[0], argv_c.data(), env_c.data());
        // Reached only when exec failed. `_exit` skips the exit handlers and the buffered output
        // copied from the test process.
        _exit(127);
    }
    // With this end still open here the reader would never see the end of the output, and joining
    // it would hang.
    close(out[1]);
    out_fd_ = out[0];

    // Reads all the time, so that the service never blocks on a full pipe.
    reader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(out_fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            output_.append(buf, static_cast<size_t>(n));
        }
    });
    // Ready when the "listening at" line follows the banner; failed when the process ended.
    static const std::regex banner(R"(http://127\.0\.0\.1:(\d+)/\x1b\[0m\x1b\[90m\?token=)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(mutex_);
            std::smatch m;
            // Searches everything received so far, because a read can end in the middle of a line.
            if (output_.find("listening at ") != std::string::npos && std::regex_search(output_, m, banner)) {
                port_ = static_cast<uint16_t>(std::stoi(m[1]));
                break;
            }
        }
        int status = 0;
        // Once reaped, the process id may be given to another process, so it is cleared and later
        // calls neither signal nor wait for it.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

Service::~Service() {
    // SIGTERM first, so that the service removes its build directory on the way out; a
    // service that does not end soon is killed.
    stop_with(SIGTERM, std::chrono::seconds(10));
    if (reader_.joinable()) reader_.join();
    if (out_fd_ >= 0) close(out_fd_);
}

std::string Service::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

// Waits without a limit; a further call returns the stored status. Joining the reader first means
// `output` is complete afterwards. Death by a signal gives -1.
int Service::wait_exit() {
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return exit_status_;
}

// Returns the raw wait status, not the exit code: exit code 3 comes back as 768 while
// `exit_status_` holds 3. Empty means that the process had already been reaped or had to be killed
// at the limit.
std::optional<int> Service::stop_with(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    std::optional<int> ended;
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            ended = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    return ended;
}

HttpReply Service::request(const std::string& method, const std::string& target, const std::string& body,
                           const std::map<std::string, std::string>& headers) const {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    // PUT and POST state a length even for an empty body, so the service knows that none follows.
    if (!body.empty() || method == "PUT" || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    auto replies = http_exchange(port_, raw, method == "HEAD");
    return replies.empty() ? HttpReply{} : replies.front();
}

// "/ls" gets "?token=", "/frames?from=0&to=1" gets "&token=". The token goes in as it is, without
// percent-encoding.
std::string Service::with_token(const std::string& target) const {
    return target + (target.find('?') == std::string::npos ? "?token=" : "&token=") + options_.token;
}

}  // namespace server::testing
