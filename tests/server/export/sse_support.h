#pragma once
// A server-sent-event client for the export tests: one POST on its own connection, then the
// response's events one at a time, as they arrive; the connection can be dropped at any point.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace server::testing {

class SseClient {
public:
    // Connects to 127.0.0.1:`port`, sends the POST with a JSON body and reads the answer's head.
    SseClient(uint16_t port, const std::string& target, const std::string& json_body);
    ~SseClient();
    SseClient(const SseClient&) = delete;
    SseClient& operator=(const SseClient&) = delete;

    int status() const { return status_; }
    std::string header(const std::string& lower_name) const;
    // The body of a non-stream answer, read to its end.
    std::string rest();

    // The next event's raw text up to its blank line (e.g. "data: {…}"), or nothing when the
    // stream has ended. Fails the test on a malformed chunk.
    std::optional<std::string> next_event();
    // Every remaining event's data text, each checked to be a single "data: " line.
    std::vector<std::string> all_data();
    // Drops the connection now.
    void close();

private:
    bool fill();  // reads more body bytes into pending_; false at the end of the stream

    int fd_ = -1;
    int status_ = 0;
    std::map<std::string, std::string> headers_;
    std::string raw_;      // received bytes not yet de-chunked
    std::string pending_;  // de-chunked body bytes not yet returned
    bool chunked_ = false;
    bool ended_ = false;
};

// The data of one event text, or nothing when it is not exactly one "data: " line.
std::optional<std::string> event_data(const std::string& event);

}  // namespace server::testing
