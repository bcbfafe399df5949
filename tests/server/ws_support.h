#pragma once
// A WebSocket client for tests of the service on 127.0.0.1 (plain HTTP: service_support.h).
// Beast stays in ws_support.cpp, so tests that include this compile quickly.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server::testing {

// A WebSocket client over one TCP connection; every call blocks the calling thread.
class WsClient {
public:
    // Connects to ws://127.0.0.1:{port}{target} (target with its query, e.g. "/ws?token=…").
    // Throws std::runtime_error when the connection or the handshake fails.
    WsClient(uint16_t port, std::string_view target);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send_text(std::string_view text);
    void send_binary(std::string_view bytes);
    // Sends one text message split into frames of at most `frame_size` bytes.
    void send_fragmented(std::string_view text, size_t frame_size);

    // The next message (text or binary), or nothing when none came within `timeout` or the
    // connection has ended (see closed()). A read that timed out goes on: its message is the
    // next one returned.
    std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Messages until one satisfies `is_last` (which is included), or until the timeout for a
    // single message passes.
    std::vector<std::string> read_until(bool (*is_last)(const std::string&),
                                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True once the server has closed the connection or a read failed.
    bool closed() const;

    // Ends the connection with a closing handshake.
    void close();
    // Ends the TCP connection without a closing handshake.
    void drop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for a build's last message, {"type":"done",…}.
bool is_done(const std::string& message);

// The next message of a build: the next one that is not a changed-file report (writing scripts
// into the project makes some), or nothing when none came within `timeout`.
std::optional<std::string> read_build(WsClient& ws, std::chrono::milliseconds timeout = std::chrono::seconds(30));
// A build's messages (see read_build) up to and including the first "done"; they end early
// when none came within a read_build's timeout.
std::vector<std::string> read_build_until_done(WsClient& ws);

}  // namespace server::testing
