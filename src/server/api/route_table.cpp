/*
 * Holds the HTTP method, path and handler of each route in one list that callers share by
 * reference; handlers come from the service and from the export modules.
 */
#include "server/api/route_table.h"

#include "server/export/handlers.h"
#include "server/service/handlers.h"

namespace server::api {

const std::vector<service::Route>& route_table() {
    using namespace service;
    // Built on the first call, which C++ makes thread-safe for a local static; later calls return
    // the same vector. GET and PUT on /file are separate entries with separate handlers.
    static const std::vector<Route> table = {
        {"GET", "/ws", ws_handler},
        {"GET", "/ls", ls_handler},
        {"GET", "/file", file_handler},
        {"PUT", "/file", file_save_handler},
        {"POST", "/new-file", new_file_handler},
        {"POST", "/new-dir", new_dir_handler},
        {"GET", "/frame/{n}", frame_handler},
        {"GET", "/frames", frames_handler},
        {"POST", "/cancel-frames", cancel_frames_handler},
        {"GET", "/tree/{n}", tree_handler},
        {"GET", "/trees", trees_handler},
        {"GET", "/node-bounds", node_bounds_handler},
        {"POST", "/export-video", exports::export_handler},
        {"POST", "/export-seq-video", exports::export_seq_video_handler},
        {"POST", "/export-player", package::export_player_handler},
        {"POST", "/export-pdf", pdf_export::export_pdf_handler},
    };
    return table;
}

}  // namespace server::api
