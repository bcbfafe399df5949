/*
 * Builds the generator's command line and manages the child process that runs it.
 * GroupChild::spawn starts the command in its own process group and records the pid in
 * live_groups; wait() or the destructor reaps the leader and takes the record out again through
 * reaped(). kill_all_groups walks the same set from outside the handles, which is why live_mutex
 * guards each access to it.
 */
#include "server/lancher/command.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/os_error.h"
#include "server/sys/spawn.h"

namespace server::lancher {

std::atomic<uint64_t> RUN_ID{0};

std::vector<std::string> Command::argv() const {
    std::vector<std::string> all;
    all.reserve(args.size() + 1);
    all.push_back(program);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

Command build_python_cmd(std::string_view script, const std::optional<std::filesystem::path>& prologue, uint32_t fps,
                         bool debug, const std::filesystem::path& output) {
    // For script "a.py", no prologue, debug on, output "t.json" and 30 fps the arguments are -m
    // velloran --debug a.py t.json 30; the options have to stay ahead of the three positional
    // arguments.
    Command cmd{"python3", {"-m", "velloran"}};
    if (prologue) {
        cmd.args.push_back("--prologue");
        cmd.args.push_back(prologue->string());
    }
    if (debug) cmd.args.push_back("--debug");
    cmd.args.emplace_back(script);
    cmd.args.push_back(output.string());
    cmd.args.push_back(std::to_string(fps));
    return cmd;
}

// Relaxed order is enough: the ids only have to differ, and no other data is published through the
// counter.
uint64_t take_run_id() { return RUN_ID.fetch_add(1, std::memory_order_relaxed); }

std::string tree_file_name(uint64_t run_id) { return fmt::format("velloran_{}_tree.json", run_id); }

namespace {

// Children started and not yet reaped, by pid (= process group id).
std::mutex live_mutex;  // guards live_groups
std::set<pid_t> live_groups;

ExitStatus exit_status(int status) {
    // WEXITSTATUS has a meaning only after WIFEXITED: exit(3) gives 3, while a death by SIGKILL
    // gives an empty status.
    if (WIFEXITED(status)) return {WEXITSTATUS(status)};
    return {};
}

}  // namespace

base::Result<GroupChild> GroupChild::spawn(const Command& command, Pipes pipes) {
    // pid_ starts at -1, so an early return for a failed pipe destroys a handle that has nothing
    // to kill or reap.
    GroupChild child;
    // The write ends stay local while the read ends go into the handle: a write end kept open in
    // this process would stop the reader from seeing the end of the stream.
    sys::Fd out_write, err_write;
    sys::SpawnOptions options;
    options.in = sys::StreamTarget::inherit();
    options.new_process_group = true;
    if (pipes.out) {
        if (int e = sys::open_pipe(child.out_, out_write)) return base::Error(base::os_error_text(e));
        options.out = sys::StreamTarget::to(out_write.get());
    }
    if (pipes.err) {
        if (int e = sys::open_pipe(child.err_, err_write)) return base::Error(base::os_error_text(e));
        options.err = sys::StreamTarget::to(err_write.get());
    }
    VL_TRY(child.pid_, sys::spawn_process(command.argv(), options));
    {
        std::lock_guard lock(live_mutex);
        live_groups.insert(child.pid_);
    }
    child.pidfd_ = sys::open_exit_fd(child.pid_);
    return child;
}

GroupChild::GroupChild(GroupChild&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), out_(std::move(o.out_)), err_(std::move(o.err_)), pidfd_(std::move(o.pidfd_)) {}

GroupChild& GroupChild::operator=(GroupChild&& o) noexcept {
    if (this != &o) {
        GroupChild old(std::move(*this));  // ends the process this handle held, if any
        pid_ = std::exchange(o.pid_, -1);
        out_ = std::move(o.out_);
        err_ = std::move(o.err_);
        pidfd_ = std::move(o.pidfd_);
    }
    return *this;
}

GroupChild::~GroupChild() {
    if (pid_ <= 0) return;
    // Only reached when the run that owned the process failed on its way: nothing may outlive it.
    kill_group();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped();
}

void GroupChild::reaped() {
    std::lock_guard lock(live_mutex);
    live_groups.erase(pid_);
    // Cleared last, because the erase above needs the pid; from here on the other methods treat
    // the handle as empty.
    pid_ = -1;
}

void kill_all_groups() {
    std::lock_guard lock(live_mutex);
    // A negative pid addresses a whole group: leader 4321 is signalled as -4321.
    for (pid_t pgid : live_groups) ::kill(-pgid, SIGKILL);
}

// Without the check an empty handle would turn -1 into kill(1, SIGKILL), aimed at process 1
// instead of a group.
bool GroupChild::kill_group() const { return pid_ > 0 && ::kill(-pid_, SIGKILL) == 0; }

base::Result<std::optional<ExitStatus>> GroupChild::peek_exit() const {
    if (pid_ <= 0) return base::Error(base::os_error_text(ECHILD));
    std::optional<sys::ChildEnd> end;
    if (int e = sys::peek_child_end(pid_, end)) return base::Error(base::os_error_text(e));
    if (!end) return std::optional<ExitStatus>();
    return std::optional<ExitStatus>(ExitStatus{end->exit_code});
}

base::Result<ExitStatus> GroupChild::wait() {
    if (pid_ <= 0) return base::Error(base::os_error_text(ECHILD));
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        // An interrupted wait is repeated. Another error leaves pid_ and the live_groups entry in
        // place, so the destructor still tries to end the process.
        if (errno != EINTR) return base::Error(base::os_error_text(errno));
    }
    reaped();
    return exit_status(status);
}

}  // namespace server::lancher
