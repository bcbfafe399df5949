#include "player/open/load_package.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/files.h"
#include "base/os_error.h"
#include "player/config/package_config.h"
#include "player/package/zip_reader.h"
#include "renderer_core/resources/resources.h"
#include "renderer_core/scene/scene_json.h"

namespace player::open {

namespace {

using base::Error;
using base::Result;
using base::Status;
using package::ZipReader;

// All extracted images together may not exceed this; with the per-entry limit of the reader
// it bounds the disk a hostile package can fill.
constexpr uint64_t max_extracted_bytes = uint64_t{8} << 30;

// An image entry's path below the extraction directory, or nothing for an entry that is not
// an image or must not be written: a directory entry, a ".." component, a NUL byte.
std::optional<std::string_view> image_target(const package::EntryInfo& info) {
    const std::string_view name = info.name;
    if (!name.starts_with("images/") || name.ends_with('/') || info.name_has_nul) return std::nullopt;
    std::size_t i = 0;
    while (i <= name.size()) {
        const std::size_t slash = std::min(name.find('/', i), name.size());
        if (name.substr(i, slash - i) == "..") return std::nullopt;
        i = slash + 1;
    }
    return name;
}

// Creates the missing directories of `name`'s parent below `root` (ours, mode 0700, so no one
// else can plant links in it).
Status make_parents(const std::string& root, std::string_view name) {
    for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
        const std::string dir = root + "/" + std::string(name.substr(0, slash));
        if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return Error(base::os_error_text(errno));
    }
    return {};
}

// Writes every image entry under its name below `root`. Each file is created exclusively and
// without following links, so nothing outside `root` is touched.
Status extract_images(const ZipReader& zip, const std::string& root) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < zip.size(); ++i) {
        VL_TRY(package::EntryInfo info, zip.info(i));
        const auto target = image_target(info);
        if (!target) continue;
        VL_CHECK(make_parents(root, *target));
        const std::string path = root + "/" + std::string(*target);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return Error(base::os_error_text(errno));
        Status status = zip.read(i, [&](std::span<const uint8_t> bytes) -> Status {
            total += bytes.size();
            if (total > max_extracted_bytes) return Error("package images exceed the 8 GiB limit");
            return base::write_all(fd, bytes);
        });
        if (::close(fd) != 0 && status.ok()) status = Error(base::os_error_text(errno));
        VL_CHECK(status);
    }
    return {};
}

struct Rewrite {
    std::string needle;
    std::string replacement;
};

// One pair per image key: the key in quotes → the extracted file's path as a JSON string, so
// any directory name reads back unchanged (backslashes included: they are file name
// characters here, not separators).
std::vector<Rewrite> rewrites(const config::PackageConfig& manifest, const std::filesystem::path& root) {
    std::vector<Rewrite> out;
    for (const auto& [key, entry] : manifest.image_map) {
        const std::string path = base::display(root / entry);  // an absolute entry stands for itself
        std::string replacement;
        renderer_core::scene::write_json_string(replacement, path);
        out.push_back({"\"" + key + "\"", std::move(replacement)});
    }
    return out;
}

std::string replace_all(const std::string& text, const Rewrite& r) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(r.needle); at != std::string::npos; at = text.find(r.needle, from)) {
        out.append(text, from, at - from);
        out += r.replacement;
        from = at + r.needle.size();
    }
    if (from == 0) return text;
    out.append(text, from);
    return out;
}

uint32_t saturate_u32(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

}  // namespace

Result<LoadedPackage> load_package(const std::filesystem::path& package) {
    renderer_core::resources::Resources::init();
    const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::format("cannot open {}: {}", base::display(package), base::os_error_text(errno));
    VL_TRY(ZipReader zip, ZipReader::open(fd));
    VL_TRY(std::string manifest_text, zip.read_text(config::manifest_entry));
    VL_TRY(config::PackageConfig manifest, config::read_package_config(manifest_text));

    // From here on the guard removes the directory on every failure.
    VL_TRY(TempDirGuard dir, TempDirGuard::create("velloran-player-"));
    VL_CHECK(extract_images(zip, dir.path().native()));
    const std::vector<Rewrite> pairs = rewrites(manifest, dir.path());
    if (manifest.scenes.empty()) return Error("package contains no scenes");

    std::vector<engine::document::AnimationPtr> defs;
    for (const auto& name : manifest.scenes) {
        VL_TRY(std::string text, zip.read_text(name));
        for (const auto& pair : pairs) text = replace_all(text, pair);
        VL_TRY(auto def, engine::document::AnimationDef::from_json(text));
        defs.push_back(std::move(def));
    }
    VL_TRY(auto first, defs.front()->build_scene(0, std::nullopt));
    const uint32_t width = saturate_u32(first.width);
    const uint32_t height = saturate_u32(first.height);
    VL_TRY(Timeline timeline, build_timeline(defs));
    return Result<LoadedPackage>(std::in_place, std::move(defs), std::move(timeline), manifest.fps, width, height,
                                 std::move(dir));
}

}  // namespace player::open
