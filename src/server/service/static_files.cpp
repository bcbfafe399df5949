#include "server/service/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "server/service/requests.h"

namespace server::service {

namespace {

// The request path made into a relative path of plain segments, or nothing when it may not
// be served: decoding happens once, before the checks, so "%2e%2e" is "..".
std::optional<std::string> relative_path(std::string_view raw) {
    const std::string decoded = percent_decode_raw(raw);
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    std::string out;
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t slash = decoded.find('/', start);
        if (slash == std::string::npos) slash = decoded.size();
        std::string_view seg = std::string_view(decoded).substr(start, slash - start);
        start = slash + 1;
        if (seg.empty() || seg == ".") continue;  // leading, doubled and "." segments
        if (seg == ".." || seg.find('\\') != std::string_view::npos) return std::nullopt;
        if (!out.empty()) out += '/';
        out += seg;
    }
    return out;
}

bool inside(const std::string& path, const std::string& root) {
    if (path == root) return true;
    std::string prefix = root.ends_with('/') ? root : root + '/';
    return path.starts_with(prefix);
}

std::optional<std::string> canonical(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

struct ByteRange {
    uint64_t first, last;  // inclusive
};

// A single "bytes=" range against a file of `size` bytes. Nothing: serve the whole file
// (no header, several ranges, or a malformed one). Unsatisfiable: first > last.
std::optional<ByteRange> parse_range(std::string_view header, uint64_t size, bool& unsatisfiable) {
    unsatisfiable = false;
    if (!header.starts_with("bytes=")) return std::nullopt;
    std::string_view ranges = header.substr(6);
    if (ranges.find(',') != std::string_view::npos) return std::nullopt;
    size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto number = [](std::string_view t, uint64_t& v) {
        if (t.empty()) return false;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        return ec == std::errc() && p == t.data() + t.size();
    };
    std::string_view a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
    uint64_t first = 0, last = 0;
    if (a.empty()) {  // suffix: the last b bytes
        uint64_t n = 0;
        if (!number(b, n)) return std::nullopt;
        if (n == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        first = n >= size ? 0 : size - n;
        last = size - 1;
    } else {
        if (!number(a, first)) return std::nullopt;
        if (b.empty()) last = size == 0 ? 0 : size - 1;
        else if (!number(b, last) || last < first) return std::nullopt;
        if (first >= size) {
            unsatisfiable = true;
            return std::nullopt;
        }
        last = std::min(last, size - 1);
    }
    return ByteRange{first, last};
}

// The answer for the open regular file `fd`: headers now, the body read later in pieces.
StaticAnswer file_answer(sys::Fd fd, std::string_view name, std::optional<std::string_view> range) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return {empty_response(404), {}, 0, 0};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    StaticAnswer answer{Response{}, std::move(fd), 0, size};
    Response& res = answer.response;
    res.status = 200;
    res.content_type = std::string(content_type_for(name));
    res.headers.emplace_back("Accept-Ranges", "bytes");
    if (range) {
        bool unsatisfiable = false;
        if (auto r = parse_range(*range, size, unsatisfiable)) {
            answer.offset = r->first;
            answer.length = r->last - r->first + 1;
            res.status = 206;
            res.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r->first, r->last, size));
        } else if (unsatisfiable) {
            Response refused = empty_response(416);
            refused.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
            return {std::move(refused), {}, 0, 0};
        }
    }
    return answer;
}

// Opens the regular file `rel` below the root; -1 with errno set otherwise (EISDIR for a
// directory). The root is opened by its path each time. The kernel keeps the walk below it
// (no "..", no link) leading out; an absolute link, which that walk never follows, is resolved
// here and served when it lands inside the root, opened then with no link allowed on the way.
int open_below(const StaticRoot& root, const std::string& rel) {
    sys::Fd dir(::open(root.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return -1;
    int fd = base::open_regular_file_at(dir.get(), rel.empty() ? "." : rel, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
    if (fd >= 0 || (errno != EXDEV && errno != ENOSYS)) return fd;
    const bool no_openat2 = errno == ENOSYS;
    const std::string& top = root.path.native();
    auto real = canonical(rel.empty() ? top : top + "/" + rel);
    if (!real || !inside(*real, top)) {
        errno = ENOENT;
        return -1;
    }
    if (no_openat2) return base::open_regular_file(*real);  // old kernels: checked by path only
    const std::string prefix = top.ends_with('/') ? top : top + "/";
    const std::string inner = *real == top ? "." : real->substr(prefix.size());
    return base::open_regular_file_at(dir.get(), inner, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
}

Response redirect_to_directory(const StaticRequest& request) {
    // Exactly one leading "/": "//host/x" in a Location header would leave the site.
    std::string_view p = request.path;
    while (p.starts_with('/')) p.remove_prefix(1);
    std::string location = "/" + std::string(p) + "/";
    if (!request.query.empty()) location += "?" + std::string(request.query);
    Response moved = empty_response(307);
    moved.headers.emplace_back("Location", location);
    return moved;
}

}  // namespace

std::string_view content_type_for(std::string_view filename) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
        {"css", "text/css"},
        {"gif", "image/gif"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"ico", "image/x-icon"},
        {"jpeg", "image/jpeg"},
        {"jpg", "image/jpeg"},
        {"js", "text/javascript"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"mjs", "text/javascript"},
        {"mp4", "video/mp4"},
        {"otf", "font/otf"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
        {"wasm", "application/wasm"},
        {"webm", "video/webm"},
        {"webp", "image/webp"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"xml", "text/xml"},
    }};
    size_t dot = filename.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    std::string ext(filename.substr(dot + 1));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = std::lower_bound(types.begin(), types.end(), ext, [](const auto& e, const std::string& k) { return e.first < k; });
    if (it != types.end() && it->first == ext) return it->second;
    return "application/octet-stream";
}

StaticAnswer serve_static(const StaticRoot& root, const StaticRequest& request) {
    if (request.method != "GET" && request.method != "HEAD") {
        Response refused = empty_response(405);
        refused.headers.emplace_back("Allow", "GET,HEAD");
        return {std::move(refused), {}, 0, 0};
    }
    auto rel = relative_path(request.path);
    if (!rel) return {empty_response(404), {}, 0, 0};
    sys::Fd fd(open_below(root, *rel));
    if (!fd && errno == EISDIR) {
        if (!request.path.ends_with('/')) return {redirect_to_directory(request), {}, 0, 0};
        fd.reset(open_below(root, rel->empty() ? "index.html" : *rel + "/index.html"));
        if (!fd) return {empty_response(404), {}, 0, 0};
        return file_answer(std::move(fd), "index.html", request.range);
    }
    if (!fd) return {empty_response(404), {}, 0, 0};
    std::string_view name = *rel;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    return file_answer(std::move(fd), name, request.range);
}

}  // namespace server::service
