#pragma once
// The web front end: files below one directory, served without the token check.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "server/service/route.h"
#include "server/sys/fd.h"

namespace server::service {

struct StaticRequest {
    std::string_view method;  // GET and HEAD are served, others refused with 405
    std::string_view path;    // as sent, percent-encoded
    std::string_view query;   // kept on a directory redirect
    std::optional<std::string_view> range;  // the Range header
};

// The front-end directory, by its canonical path. It is opened afresh for every request, so a
// front end rebuilt by replacing the directory is served at once.
struct StaticRoot {
    std::filesystem::path path;
};

// The answer for a static file: the status and headers, and the part of the file to send as
// the body, which the caller reads and writes in bounded pieces (never whole into memory).
// Without `file` the answer is `response` as it stands.
struct StaticAnswer {
    Response response;
    sys::Fd file;  // open regular file, or none
    uint64_t offset = 0;
    uint64_t length = 0;  // the Content-Length
};

// The answer for a request below `root`. A path that names nothing, names anything but a
// regular file or a directory (a FIFO, a device), or would leave the root (".." segments,
// encoded or not, a NUL byte, a link out), is 404 with an empty body. A link inside the root
// is followed, an absolute one too as long as it stays inside. A directory is answered by its
// index.html; without the trailing "/" it is first redirected to the path with one. A single
// byte range is honoured (206/416).
StaticAnswer serve_static(const StaticRoot& root, const StaticRequest& request);

// Content type by file extension; application/octet-stream for the unknown ones.
std::string_view content_type_for(std::string_view filename);

}  // namespace server::service
