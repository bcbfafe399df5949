/*
 * Makes pipes and socket pairs and passes messages, each with at most one open descriptor, between
 * processes over a local socket. New descriptors are close-on-exec and are moved above 2, so that
 * setting up a child's standard streams cannot overwrite them. Failures are reported through errno
 * or its value, so cleanup must not disturb it.
 */
#include "server/sys/fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace server::sys {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

// Takes ownership of `fd`: 3 and up, or negative, is kept as it is, while 0 to 2 is duplicated to
// the lowest free number from 3 and closed.
Fd above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return Fd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    ::close(fd);
    // close() may change errno, and open_pair reads it when the duplication failed.
    errno = error;
    return Fd(moved);
}

namespace {

// Both ends of a new pair (made by `make`, which returns 0 or -1 with errno) above the standard
// streams; 0 or the error number.
template <class Make>
int open_pair(Fd& first, Fd& second, Make make) {
    int fds[2];
    if (make(fds) != 0) return errno;
    first = above_standard_streams(fds[0]);
    int error = first ? 0 : errno;
    // Runs even when the first move failed, so that the second descriptor gets an owner; the first
    // error is the one returned.
    second = above_standard_streams(fds[1]);
    if (error == 0 && !second) error = errno;
    return error;
}

}  // namespace

int open_pipe(Fd& read_end, Fd& write_end) {
    return open_pair(read_end, write_end, [](int* fds) { return ::pipe2(fds, O_CLOEXEC); });
}

int open_socket_pair(Fd& ours, Fd& theirs) {
    return open_pair(ours, theirs,
                     [](int* fds) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds); });
}

// A negative `fd` sends data alone. The caller keeps its own `fd` open, as the receiver gets a
// duplicate.
bool send_message(int socket, std::string_view data, int fd, int flags) {
    iovec iov{const_cast<char*>(data.data()), data.size()};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (fd >= 0) {
        msg.msg_control = space;
        msg.msg_controllen = sizeof space;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    ssize_t n;
    do {
        n = ::sendmsg(socket, &msg, flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(data.size());
}

// Carries one byte of data, since receive_descriptor takes a length of 0 for the end.
bool send_descriptor(int socket, int fd, int flags) { return send_message(socket, "f", fd, flags); }

ssize_t receive_message(int socket, char* data, std::size_t size, Fd* fd, int flags) {
    iovec iov{data, size};
    alignas(cmsghdr) char space[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = space;
    msg.msg_controllen = sizeof space;
    ssize_t n;
    do {
        n = ::recvmsg(socket, &msg, flags | MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return n;
    // Owning every received descriptor from here on closes the unwanted ones on each return.
    std::vector<Fd> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // With 4-byte ints, two descriptors give 8 bytes past the header, hence 2 rounds.
        for (std::size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++i) {
            int received;
            std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
            fds.emplace_back(received);
        }
    }
    if (fd) *fd = fds.size() == 1 ? std::move(fds[0]) : Fd();
    // A message whose descriptors did not all fit, or more than one, is not what was sent.
    if ((msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0 || fds.size() > 1) {
        if (fd) fd->reset();
        errno = EPROTO;
        return -1;
    }
    return n;
}

// Skips malformed messages and those without a descriptor; end of stream or another error gives an
// empty Fd.
Fd receive_descriptor(int socket) {
    for (;;) {
        char byte;
        Fd fd;
        ssize_t n = receive_message(socket, &byte, 1, &fd);
        if (n < 0 && errno == EPROTO) continue;
        if (n <= 0) return {};
        if (fd) return fd;
    }
}

}  // namespace server::sys
