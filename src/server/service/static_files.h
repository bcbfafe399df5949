#pragma once
// The web front end: files below one directory, served without the token check.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/service/route.h"

namespace server::service {

struct StaticRequest {
    std::string_view method;  // GET and HEAD are served, others refused with 405
    std::string_view path;    // as sent, percent-encoded
    std::string_view query;   // kept on a directory redirect
    std::optional<std::string_view> range;  // the Range header
};

// The front-end directory, opened once.
struct StaticRoot {
    explicit StaticRoot(std::filesystem::path canonical_dir);
    ~StaticRoot();
    StaticRoot(const StaticRoot&) = delete;
    StaticRoot& operator=(const StaticRoot&) = delete;
    const std::filesystem::path path;
    const int fd;  // O_PATH descriptor of the directory
};

// The answer for a request below `root`. A path that names nothing, or
// that would leave the root (".." segments, encoded or not, a NUL byte, a link out), is 404
// with an empty body. A directory is answered by its index.html; without the trailing "/" it
// is first redirected to the path with one. A single byte range is honoured (206/416).
// For HEAD the body is left in place: the caller sends only its length.
Response serve_static(const StaticRoot& root, const StaticRequest& request);

// Content type by file extension; application/octet-stream for the unknown ones.
std::string_view content_type_for(std::string_view filename);

}  // namespace server::service
