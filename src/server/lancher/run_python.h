#pragma once
// One streamed build run: the generator's lines as "output"/"error" messages, then the loaded
// document ("tree"), and always a last "done" message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "engine/document/animation_def.h"
#include "server/lancher/kill_switch.h"
#include "server/lancher/messages.h"

namespace server::lancher {

// The build messages of one connection: its runs send, the connection receives and forwards.
// Bounded (capacity 64 at the connection), so a slow client slows the runs down.
using BuildChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, BuildProcessMsg)>;

struct RunRequest {
    std::string script;                            // as the client named it
    std::optional<std::filesystem::path> prologue;  // absolute, when the project has one
    uint32_t fps = 24;
    bool debug = false;
};

// What a run needs of the service.
struct RunContext {
    // A private directory (mode 0700) for the tree files, which are named by run id.
    std::filesystem::path tree_dir;
    // Replaces the document in the service's animation slot.
    std::function<void(engine::document::AnimationPtr)> store;
};

// Runs the generator for `request` and reports on `messages` (sends that fail because the
// connection is gone are ignored). The process is killed, with its whole process group, at
// the first outcome of `kill` while the run waits for it; once the process has exited, the rest
// of its group is killed and its output drained (a kill meanwhile stops the draining). Lines
// longer than 1 MiB go out in pieces; the tree file is read only when it is a regular file of
// at most 256 MiB. A failure on the way ends the run with an "error" and its "done". Start it
// with co_spawn on a strand of its own; it ends by itself.
boost::asio::awaitable<void> run_python(RunRequest request, RunContext context, std::shared_ptr<BuildChannel> messages,
                                        KillReceiver kill);

}  // namespace server::lancher
