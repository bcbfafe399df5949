/*
 * Builds a ZIP package in a single pass: the scene documents, then the images they use, then the
 * manifest, which comes last because its image map fills up while the scenes are parsed. Scenes
 * are handled one by one; images are read and compressed in parallel but written by one serial
 * stage, so the entries keep a fixed order. A failure skips the remaining steps, and
 * create_package then tries to close the archive over what was already written.
 */
#include "player/create/create_package.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <tbb/parallel_pipeline.h>

#include "base/files.h"
#include "base/os_error.h"
#include "engine/document/animation_def.h"
#include "player/config/package_config.h"
#include "player/create/image_sources.h"
#include "player/package/zip_writer.h"
#include "renderer_core/image_cache/limits.h"

namespace player::create {

namespace {

using base::Error;
using base::Status;
using package::DeflatedEntry;
using package::ZipWriter;

// The span only borrows the characters, so the string behind s must outlive its use.
std::span<const uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// An image file to store: where to read it and the entry it goes into.
struct ImageFile {
    std::string path;  // the resolved path
    std::string entry;
};

// Adds the scene entries and gathers the images, filling the manifest.
Status add_scenes(ZipWriter& zip, std::span<const std::filesystem::path> scene_files, config::PackageConfig& manifest,
                  std::vector<ImageFile>& images) {
    // Sources with equal keys share one stored image, while each spelling still gets its own row
    // in image_map.
    std::map<std::string, std::size_t> by_key;  // same_file_key → index into `images`
    for (std::size_t i = 0; i < scene_files.size(); ++i) {
        VL_TRY(std::string text, base::read_regular_text_file(scene_files[i], engine::document::max_document_bytes));
        // Named by position, so input files with the same file name in different directories do
        // not collide: the first becomes scenes/s0.json.
        std::string name = fmt::format("scenes/s{}.json", i);
        // The text is stored before it is parsed, so a document that from_json refuses is already
        // in the archive left behind.
        VL_CHECK(zip.add(package::deflate_entry(name, bytes_of(text))));
        manifest.scenes.push_back(std::move(name));
        VL_TRY(auto def, engine::document::AnimationDef::from_json(text));
        for (const auto& source : image_sources(*def)) {
            const std::string_view s = source ? std::string_view(*source) : std::string_view();
            // images.size() is the index a new image is about to take: the first key maps to 0,
            // and a repeat of it finds that 0 and adds nothing.
            auto [it, added] = by_key.try_emplace(same_file_key(s), images.size());
            if (added) images.push_back({resolved_path(s), image_entry_name(images.size(), s)});
            manifest.image_map.insert_or_assign(std::string(s), images[it->second].entry);
        }
    }
    return {};
}

// Reads and compresses the images on several threads while writing them in order, a few
// ahead at most so memory stays bounded. The first failure stops the writing; an image that
// cannot be read leaves an empty entry of its name, as an entry opened before its file is read.
Status add_images(ZipWriter& zip, const std::vector<ImageFile>& images) {
    struct Item {
        std::size_t index;
        std::optional<DeflatedEntry> entry;
        Error error;
    };
    // next is used only by the serial first stage and failure only by the serial last one while
    // the pipeline runs, so neither needs a lock; stop is atomic because the stages share it
    // across threads.
    std::size_t next = 0;
    std::atomic<bool> stop = false;
    std::optional<Error> failure;
    // Tokens limit the images in flight, and with them the file data held at once: 8 hardware
    // threads give 16. The floor of 2 covers a hardware_concurrency of 0 and gives 4.
    const std::size_t tokens = std::max(2u, std::thread::hardware_concurrency()) * 2;
    tbb::parallel_pipeline(
        tokens,
        tbb::make_filter<void, Item>(tbb::filter_mode::serial_in_order,
                                     [&](tbb::flow_control& fc) -> Item {
                                         if (next == images.size() || stop) {
                                             fc.stop();
                                             // The pipeline ignores the item returned after
                                             // fc.stop(), so an empty one will do.
                                             return {};
                                         }
                                         return Item{next++, std::nullopt, {}};
                                     }) &
            tbb::make_filter<Item, Item>(tbb::filter_mode::parallel,
                                         [&](Item item) {
                                             // An item passed on here has neither entry nor error.
                                             // The last stage sets failure before stop, so it
                                             // drops such an item without looking inside.
                                             if (stop) return item;
                                             const ImageFile& image = images[item.index];
                                             auto bytes = base::read_regular_file(image.path, renderer_core::image_cache::kMaxDataBytes);
                                             if (!bytes.ok())
                                                 item.error = Error::format("reading image {}: {}", image.path,
                                                                            bytes.error().message);
                                             else
                                                 item.entry = package::deflate_entry(image.entry, bytes_of(*bytes));
                                             return item;
                                         }) &
            tbb::make_filter<Item, void>(tbb::filter_mode::serial_in_order, [&](Item item) {
                // This stage runs in list order, so the failure kept is that of the earliest
                // failing image in the list, whichever read failed first in time. Later items are
                // drained without being written.
                if (failure) return;
                Status status;
                if (item.entry) {
                    status = zip.add(*item.entry);
                } else {
                    status = std::move(item.error);
                    // If this empty entry cannot be written either, that is only printed, and the
                    // status returned stays the read error.
                    if (const Status empty = zip.add(package::deflate_entry(images[item.index].entry, {}));
                        !empty.ok())
                        std::fprintf(stderr, "error: writing the package: %s\n", empty.error().message.c_str());
                }
                if (!status.ok()) {
                    failure = std::move(status).error();
                    stop = true;
                }
            }));
    if (failure) return *failure;
    return {};
}

Status write_package(ZipWriter& zip, std::span<const std::filesystem::path> scene_files, uint32_t fps) {
    config::PackageConfig manifest;
    manifest.fps = fps;
    std::vector<ImageFile> images;
    VL_CHECK(add_scenes(zip, scene_files, manifest, images));
    VL_CHECK(add_images(zip, images));
    // The manifest text is a temporary that lives until the end of this full expression, long
    // enough for deflate_entry to read it through the span.
    VL_CHECK(zip.add(package::deflate_entry(std::string(config::manifest_entry),
                                            bytes_of(config::write_package_config(manifest)))));
    return zip.finish();
}

}  // namespace

Status create_package(std::span<const std::filesystem::path> scene_files, uint32_t fps,
                      const std::filesystem::path& output) {
    // O_TRUNC empties an existing output file before any scene is read, so a run that fails later
    // does not leave the previous package in place.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Error::format("creating {}: {}", base::display(output), base::os_error_text(errno));
    ZipWriter zip(fd, package::dos_time_utc(std::time(nullptr)));
    Status status = write_package(zip, scene_files, fps);
    if (!status.ok()) {
        // Close the archive over what was written, so the file left behind is a readable ZIP.
        if (const Status closed = zip.finish(); !closed.ok())
            std::fprintf(stderr, "error: closing the unfinished package %s: %s\n", base::display(output).c_str(),
                         closed.error().message.c_str());
    }
    // The caller gets the failure that ended the writing; a further one from closing the archive
    // is only printed above.
    return status;
}

}  // namespace player::create
