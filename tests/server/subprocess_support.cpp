/*
 * Starts a program in a forked child, collects its output through pipes until both are at their
 * end, then reaps it and reports how it ended. On the way the parent can send an interrupt, repeat
 * it and kill the child after a deadline. The remaining helpers give tests temporary directories,
 * a PATH lookup and simple file access.
 */
#include "server/subprocess_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace server::testing {

namespace {

// Starts from the test's own environment and applies the overrides on top; the map keeps one value
// per name.
std::vector<std::string> make_env(const RunOptions& options) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first equals sign only, so A=b=c becomes A with the value b=c.
        size_t eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [name, value] : options.env) {
        if (value) vars[name] = *value;
        else vars.erase(name);
    }
    std::vector<std::string> out;
    for (auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options) {
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps the pipe ends themselves out of the new program; the copies made by dup2
    // do not inherit the flag and survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env = make_env(options);
    // These arrays point into `argv` and `env`, which must stay unchanged until execve. Building
    // them before the fork spares the child any allocation.
    std::vector<char*> argv_c, env_c;
    for (auto& a : argv) argv_c.push_back(const_cast<char*>(a.c_str()));
    argv_c.push_back(nullptr);
    for (auto& e : env) env_c.push_back(const_cast<char*>(e.c_str()));
    env_c.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (options.stdout_reader_gone) {
            int gone[2];
            if (pipe(gone) != 0) _exit(126);
            // With no reader left, a write to standard output raises SIGPIPE, or fails with EPIPE
            // if that signal is ignored.
            close(gone[0]);
            dup2(gone[1], 1);
        } else {
            dup2(out_pipe[1], 1);
        }
        dup2(options.merge_stderr ? out_pipe[1] : err_pipe[1], 2);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
        if (options.as_nobody && geteuid() == 0) {
            // The order matters: after setuid the process has no right to change its groups any
            // more. The exit codes 123 to 127 tell which preparation step failed.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        }
        if (options.file_size_limit) {
            rlimit limit{*options.file_size_limit, *options.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
            signal(SIGXFSZ, SIG_IGN);  // ignored signals survive exec
        }
        if (options.address_space_limit) {
            rlimit limit{*options.address_space_limit, *options.address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(123);
        }
        // execve does not search PATH, so argv[0] has to be a path.
        execve(argv_c[0], argv_c.data(), env_c.data());
        // _exit skips the exit handlers and stdio buffers copied from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    // While the parent held a writing end, its reads would never see the end of the output and the
    // loop would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    RunResult result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    bool signalled = false;
    bool signalled_again = false;
    bool killed = false;
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point signalled_at;
    // Ends when both pipes are closed, not when the child exits: a descendant that still holds
    // them keeps the loop going.
    while (open_fds > 0) {
        if (options.interrupt && !signalled && options.interrupt->when(result.out)) {
            kill(pid, options.interrupt->signal);
            signalled = true;
            signalled_at = std::chrono::steady_clock::now();
        }
        if (signalled && !signalled_again && options.interrupt->again_after &&
            std::chrono::steady_clock::now() - signalled_at >= *options.interrupt->again_after) {
            kill(pid, options.interrupt->signal);
            signalled_again = true;
        }
        if (options.kill_after && !killed && std::chrono::steady_clock::now() - started >= *options.kill_after) {
            kill(pid, SIGKILL);
            killed = true;
        }
        const bool signalling = options.interrupt && (!signalled || (options.interrupt->again_after && !signalled_again));
        const bool watching = signalling || (options.kill_after && !killed);
        // Wakes every 20 ms only while a signal or the deadline is still pending. Once the
        // interrupt is sent, with no repeat and no kill_after, it blocks until there is output.
        if (poll(fds, 2, watching ? 20 : -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A writer that closes without leaving data may show as POLLHUP alone, so it must lead
            // to a read too.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream no longer wakes it.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Taken after the child is reaped and measured from the first signal, even when a second was
    // sent.
    if (signalled)
        result.after_interrupt =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled_at);
    // An exit with 3 gives status 3 and signal 0; a SIGKILL gives status -1 and signal 9.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return result;
}

RunResult run_velloran(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> argv{VL_VELLORAN_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, options);
}

TempDir::TempDir() : dir_(std::move(base::TempDir::create("velloran-test-").value())) {}

// The body runs before dir_ is destroyed, so the owner's rights are back when the removal starts.
// The error code keeps the destructor from throwing.
TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
}

std::string find_in_path(const std::string& name) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        // An empty PATH entry leaves just the name, which is looked up in the current directory.
        std::filesystem::path p = std::filesystem::path(dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return {};
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces existing content; the parent directory must already exist.
void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(dir)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    // Directory iteration has no defined order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace server::testing
