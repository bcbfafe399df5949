#include "player/open/load_package.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/files.h"
#include "base/interrupt.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "player/config/package_config.h"
#include "player/open/image_rewrite.h"
#include "player/package/zip_reader.h"
#include "renderer_core/resources/resources.h"

namespace player::open {

namespace {

using base::Error;
using base::Result;
using base::Status;
using package::ZipReader;

// Loading a large package takes a while; an interrupt stops it between entries and chunks.
bool interrupted() { return base::interrupt_signal() != 0; }
Status check_interrupt() { return interrupted() ? Status(Error("interrupted")) : Status(); }

// All extracted images together may not exceed this: it bounds the disk a hostile package can
// fill (each entry the writer makes stays below 4 GiB).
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

// Writes every image entry under its name below `root`, streamed chunk by chunk. Each file is
// created or truncated, so an entry that comes again (an archive updated in place) replaces
// the earlier one. Links are never followed: `root` is ours (mode 0700), only this function
// makes directories and files in it, and the last component is opened with O_NOFOLLOW, so
// nothing outside `root` is touched.
Status extract_images(const ZipReader& zip, const std::string& root) {
    // The reader holds every entry to its declared size, so a package that declares too much
    // is refused before anything is decoded.
    uint64_t declared = 0;
    for (uint64_t i = 0; i < zip.size(); ++i) {
        VL_TRY(package::EntryInfo info, zip.info(i));
        if (!image_target(info)) continue;
        declared += std::min(info.size, max_extracted_bytes + 1);
        if (declared > max_extracted_bytes) return Error("package images exceed the 8 GiB limit");
    }
    for (uint64_t i = 0; i < zip.size(); ++i) {
        if (interrupted()) return Error("interrupted");
        VL_TRY(package::EntryInfo info, zip.info(i));
        const auto target = image_target(info);
        if (!target) continue;
        VL_CHECK(make_parents(root, *target));
        const std::string path = root + "/" + std::string(*target);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return Error(base::os_error_text(errno));
        Status status = zip.read(
            i, [&](std::span<const uint8_t> bytes) { return base::write_all(fd, bytes); }, check_interrupt);
        if (::close(fd) != 0 && status.ok()) status = Error(base::os_error_text(errno));
        VL_CHECK(status);
    }
    return {};
}

// Image key → the extracted file's path. The paths go into the documents as JSON strings, so
// any directory name reads back unchanged (backslashes included: they are file name characters
// here, not separators).
std::map<std::string, std::string, std::less<>> image_paths(const config::PackageConfig& manifest,
                                                            const std::filesystem::path& root) {
    std::map<std::string, std::string, std::less<>> out;
    for (const auto& [key, entry] : manifest.image_map)
        out.emplace(key, (root / entry).native());  // an absolute entry stands for itself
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
    // A regular file only, opened without blocking: a FIFO must not hang the player.
    const int fd = base::open_regular_file(package);
    if (fd < 0) return Error::format("cannot open {}: {}", base::display(package), base::os_error_text(errno));
    VL_TRY(ZipReader zip, ZipReader::open(fd));
    VL_TRY(std::string manifest_text, zip.read_text(config::manifest_entry, check_interrupt));
    VL_TRY(config::PackageConfig manifest, config::read_package_config(manifest_text));

    // The documents name the extracted images by path, and a JSON string holds only UTF-8.
    const std::filesystem::path temp = base::system_temp_dir();
    if (!manifest.image_map.empty() && !base::is_valid_utf8(temp.native()))
        return Error::format("the temporary directory {} is not valid UTF-8; set TMPDIR to another one",
                             base::display(temp));
    // From here on the guard removes the directory on every failure.
    VL_TRY(TempDirGuard dir, TempDirGuard::create("velloran-player-"));
    VL_CHECK(extract_images(zip, dir.path().native()));
    const auto paths = image_paths(manifest, dir.path());
    if (manifest.scenes.empty()) return Error("package contains no scenes");

    std::vector<engine::document::AnimationPtr> defs;
    for (const auto& name : manifest.scenes) {
        VL_TRY(std::string text, zip.read_text(name, check_interrupt));
        VL_CHECK(check_interrupt());  // before a long document is parsed
        if (!paths.empty()) text = rewrite_image_strings(text, paths);  // no copy of a long document for nothing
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
