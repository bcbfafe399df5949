#pragma once
// An owned file descriptor, pipes whose ends stay clear of the standard streams, and messages
// carrying descriptors over Unix sockets.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace server::sys {

// Closes what it holds when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// `fd` (taken over) moved above the standard streams, which a child's descriptor set-up writes,
// close-on-exec; an empty one when it could not be moved.
Fd above_standard_streams(int fd);

// A close-on-exec pipe whose ends are never 0, 1 or 2, so that a child's descriptor set-up
// (which writes those numbers) cannot clobber them when this process runs with one closed.
// Returns 0 or the error number.
int open_pipe(Fd& read_end, Fd& write_end);

// A close-on-exec pair of connected message sockets (Unix, sequenced packets) whose ends are
// never 0, 1 or 2, for the same reason. Returns 0 or the error number.
int open_socket_pair(Fd& ours, Fd& theirs);

// Sends `data` as one message over the Unix socket `socket`, carrying `fd` unless it is negative
// (never raising SIGPIPE), with the further sendmsg `flags` given; true once sent whole.
bool send_message(int socket, std::string_view data, int fd = -1, int flags = 0);

// Sends one byte carrying `fd`, as send_message does.
bool send_descriptor(int socket, int fd, int flags = 0);

// Receives the next message on `socket` into `data` (at most `size` bytes), with the descriptor
// it carries in `fd` (close-on-exec; empty when none). Returns its length, 0 once the socket has
// closed, or -1 with errno (EPROTO: the message was longer than `size`, or carried more than one
// descriptor, which are closed).
ssize_t receive_message(int socket, char* data, std::size_t size, Fd* fd, int flags = 0);

// The descriptor carried by the next message on `socket` that carries exactly one (any others
// are closed), close-on-exec; an empty one once the socket has closed or failed.
Fd receive_descriptor(int socket);

}  // namespace server::sys
