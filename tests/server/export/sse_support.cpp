/*
 * Sends one POST over a blocking loopback socket and takes the answer apart by hand. The
 * constructor reads up to the blank line after the headers and leaves any body bytes that came
 * along in raw_. From there fill() moves the body into pending_, removing the chunk framing if
 * there is any, and next_event() and rest() take their text from pending_. The end of the stream,
 * a timeout and a closed connection all look the same to the readers: fill() returns false.
 */
#include "server/export/sse_support.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "server/service/service_support.h"

namespace server::testing {

namespace {

bool read_some(int fd, std::string& into) {
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    into.append(buf, size_t(n));
    return true;
}

}  // namespace

SseClient::SseClient(uint16_t port, const std::string& target, const std::string& json_body) {
    fd_ = connect_loopback(port);
    if (fd_ < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
        return;
    }
    timeval timeout{120, 0};  // an export that never ends fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // With "Connection: close" the server ends a body that is not chunked by closing the
    // connection, which is the end that fill() waits for; Content-Length is not looked at.
    std::string request = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Content-Type: application/json\r\nContent-Length: " +
                          std::to_string(json_body.size()) + "\r\n\r\n" + json_body;
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    size_t end;
    // If the connection ends before the head is complete, status_ stays 0.
    while ((end = raw_.find("\r\n\r\n")) == std::string::npos)
        if (!read_some(fd_, raw_)) return;
    std::string head = raw_.substr(0, end);
    raw_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    // In "HTTP/1.1 200 OK" the three digits start at offset 9.
    status_ = std::stoi(head.substr(9, 3));
    // `at` stands on the line break before a header, so the header starts at at + 2. The last one
    // has no break after it, which makes `next` npos and ends the loop.
    for (size_t at = line_end; at != std::string::npos && at < head.size();) {
        size_t next = head.find("\r\n", at + 2);
        std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            headers_[name] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
        at = next;
    }
    chunked_ = header("transfer-encoding") == "chunked";
}

SseClient::~SseClient() { close(); }

void SseClient::close() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting the descriptor lets the destructor run after an explicit close() without closing
    // the same number twice.
    fd_ = -1;
}

std::string SseClient::header(const std::string& lower_name) const {
    auto it = headers_.find(lower_name);
    return it == headers_.end() ? std::string() : it->second;
}

bool SseClient::fill() {
    if (ended_ || fd_ < 0) return false;
    if (!chunked_) {
        std::string more;
        if (!raw_.empty()) {
            pending_ += raw_;
            raw_.clear();
            return true;
        }
        if (!read_some(fd_, more)) return ended_ = true, false;
        pending_ += more;
        return true;
    }
    for (;;) {
        size_t size_end = raw_.find("\r\n");
        if (size_end != std::string::npos) {
            size_t size = std::stoul(raw_.substr(0, size_end), nullptr, 16);
            if (size == 0) return ended_ = true, false;
            // A chunk is taken only when it is here in full. "5\r\nhello\r\n" has size_end 1 and
            // needs 1 + 2 + 5 + 2 = 10 bytes; with fewer, the loop reads on.
            if (raw_.size() >= size_end + 2 + size + 2) {
                EXPECT_EQ(raw_.substr(size_end + 2 + size, 2), "\r\n") << "malformed chunk";
                pending_ += raw_.substr(size_end + 2, size);
                raw_.erase(0, size_end + 2 + size + 2);
                return true;
            }
        }
        if (!read_some(fd_, raw_)) return ended_ = true, false;
    }
}

std::string SseClient::rest() {
    while (fill()) {
    }
    return std::exchange(pending_, {});
}

std::optional<std::string> SseClient::next_event() {
    for (;;) {
        // Events need not match chunks: one may span several, and one chunk may hold several.
        size_t end = pending_.find("\n\n");
        if (end != std::string::npos) {
            std::string event = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            return event;
        }
        if (!fill()) {
            EXPECT_EQ(pending_, "") << "bytes after the last event";
            return std::nullopt;
        }
    }
}

std::vector<std::string> SseClient::all_data() {
    std::vector<std::string> data;
    while (auto event = next_event()) {
        auto d = event_data(*event);
        EXPECT_TRUE(d) << "not one data line: " << *event;
        // A malformed event is kept as raw text, so the later ones keep their positions.
        data.push_back(d.value_or(*event));
    }
    return data;
}

std::optional<std::string> event_data(const std::string& event) {
    if (!event.starts_with("data: ") || event.find('\n') != std::string::npos) return std::nullopt;
    return event.substr(6);
}

}  // namespace server::testing
