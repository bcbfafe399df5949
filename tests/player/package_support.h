#pragma once
// Fixtures for the package tests: a private directory to work in, documents, and hand-made
// ZIP archives with any compression method.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/temp_dir.h"

namespace player::testing {

// A private temporary directory that is also the working directory while the fixture lives;
// its "tmp" subdirectory stands in for the system temporary directory (TMPDIR) meanwhile.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path tmp() const { return path() / "tmp"; }
    // Writes `content` to the relative or absolute `name`, creating parent directories.
    std::filesystem::path write(const std::string& name, std::string_view content) const;

private:
    base::TempDir dir_;
    std::filesystem::path previous_;
    std::string previous_tmpdir_;
    bool had_tmpdir_ = false;
};

// A document of one 16×9 scene of `frames` frames whose nodes are image nodes, one per
// `file` value given as JSON text (a quoted string or a keyframed object).
std::string image_document(const std::vector<std::string>& files, uint32_t frames = 2);

// One entry of a hand-made archive: `data` already compressed with `method`.
struct RawEntry {
    std::string name;
    uint16_t method = 0;
    std::string data;
    uint32_t crc = 0;   // of the uncompressed bytes
    uint64_t size = 0;  // uncompressed
    uint16_t flags = 0;
};
// A stored entry holding `content`.
RawEntry stored(std::string name, std::string_view content);
// Entries compressed with the Zstandard library or as an .xz stream.
RawEntry zstd_entry(std::string name, std::string_view content);
RawEntry xz_entry(std::string name, std::string_view content);
// Writes a ZIP archive of `entries` (no ZIP64).
void write_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries);

// Runs a shell command; its exit status.
int run(const std::string& command);

// The names of the entries directly below `dir`, recursively, as relative paths, sorted.
std::vector<std::string> files_below(const std::filesystem::path& dir);

}  // namespace player::testing
