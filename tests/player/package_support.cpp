/*
 * Gives package tests a private working directory and builds their input: image documents and ZIP
 * archives put together byte by byte. The entry helpers compress the content and record the CRC
 * and size of the plain bytes, and write_zip copies those fields into the headers unchecked, so an
 * entry may be altered in between. WorkDir changes the working directory and TMPDIR of the whole
 * process, so instances that overlap must be nested.
 */
#include "player/package_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace player::testing {

WorkDir::WorkDir() : dir_(std::move(base::TempDir::create("velloran-pkgtest-").value())) {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    // The value is copied because setenv may invalidate the pointer from getenv. The flag keeps an
    // unset variable apart from an empty one.
    if (const char* t = std::getenv("TMPDIR")) {
        had_tmpdir_ = true;
        previous_tmpdir_ = t;
    }
    std::filesystem::create_directory(tmp());
    ::setenv("TMPDIR", tmp().c_str(), 1);
}

// Members are destroyed after this body, so the process has left the directory before `dir_` goes.
WorkDir::~WorkDir() {
    std::filesystem::current_path(previous_);
    if (had_tmpdir_) ::setenv("TMPDIR", previous_tmpdir_.c_str(), 1);
    else ::unsetenv("TMPDIR");
}

std::filesystem::path WorkDir::write(const std::string& name, std::string_view content) const {
    const std::filesystem::path p = std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : path() / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // An existing file is overwritten.
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return p;
}

std::string image_document(const std::vector<std::string>& files, uint32_t frames) {
    std::string nodes;
    std::string children;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i) {
            nodes += ',';
            children += ',';
        }
        nodes += fmt::format(R"({{"kind":"image","file":{},"w":4,"h":4}})", files[i]);
        // Lists every node as a child of the scene: three files give "0,1,2".
        children += std::to_string(i);
    }
    return fmt::format(
        R"({{"scenes":[{{"name":"a","width":16,"height":9,"background":"#000000","frames":{},"children":[{}],"nodes":[{}]}}]}})",
        frames, children, nodes);
}

namespace {

uint32_t crc_of(std::string_view s) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// ZIP numbers are little-endian; writing by shifts gives that order on any host. Higher bits of
// `v` are dropped.
void put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
// Low half first: 0x04034b50 becomes the bytes 50 4b 03 04.
void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

}  // namespace

RawEntry stored(std::string name, std::string_view content) {
    return RawEntry{std::move(name), 0, std::string(content), crc_of(content), content.size()};
}

RawEntry zstd_entry(std::string name, std::string_view content) {
    // A buffer of the bound size cannot be too small; it is cut to the real length afterwards.
    std::string out(ZSTD_compressBound(content.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return RawEntry{std::move(name), 93, std::move(out), crc_of(content), content.size()};
}

RawEntry xz_entry(std::string name, std::string_view content) {
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    // Both the start offset in `out` and, on return, the end of the written bytes.
    std::size_t pos = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(content.data()),
                                content.size(), reinterpret_cast<uint8_t*>(out.data()), &pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz");
    out.resize(pos);
    return RawEntry{std::move(name), 95, std::move(out), crc_of(content), content.size()};
}

void write_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
    std::string zip;
    std::string directory;
    for (const auto& e : entries) {
        // Taken before the local header is appended, since the central record must point at that
        // header. An entry "a" with 3 data bytes takes 30 + 1 + 3 = 34 bytes, so the next offset
        // is 34.
        const uint32_t offset = static_cast<uint32_t>(zip.size());
        // Writes both kinds of header, so their shared fields cannot differ. The central one has
        // extra fields at its start and before the name.
        auto header = [&](std::string& out, bool central) {
            put32(out, central ? 0x02014b50 : 0x04034b50);
            if (central) put16(out, (3 << 8) | 63);
            put16(out, 63);
            put16(out, e.flags);
            put16(out, e.method);
            // Time and date are fixed, so equal entries give equal archives.
            put16(out, 0);
            put16(out, (46 << 9) | (1 << 5) | 1);
            put32(out, e.crc);
            put32(out, static_cast<uint32_t>(e.data.size()));
            put32(out, static_cast<uint32_t>(e.size));
            put16(out, static_cast<uint32_t>(e.name.size()));
            put16(out, 0);
            if (central) {
                put16(out, 0);
                put16(out, 0);
                put16(out, 0);
                // The Unix file mode sits in the upper 16 bits: a regular file, rw-r--r--.
                put32(out, 0100644u << 16);
                put32(out, offset);
            }
            out += e.name;
        };
        header(zip, false);
        zip += e.data;
        header(directory, true);
    }
    // Must be read before the directory is appended, as the end record stores where it begins.
    const uint32_t start = static_cast<uint32_t>(zip.size());
    zip += directory;
    put32(zip, 0x06054b50);
    put16(zip, 0);
    put16(zip, 0);
    put16(zip, static_cast<uint32_t>(entries.size()));
    put16(zip, static_cast<uint32_t>(entries.size()));
    put32(zip, static_cast<uint32_t>(directory.size()));
    put32(zip, start);
    put16(zip, 0);
    std::ofstream(path, std::ios::binary).write(zip.data(), static_cast<std::streamsize>(zip.size()));
}

int run(const std::string& command) {
    const int status = std::system(command.c_str());
    // -1 cannot be mistaken for an exit status, which is 0 to 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> files_below(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(std::filesystem::relative(e.path(), dir).generic_string() + (e.is_directory() ? "/" : ""));
    // Directory iteration has no specified order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace player::testing
