#pragma once
// A ZIP archive reader: libzip reads the directory and hands over each entry's raw compressed
// bytes, which are decoded here (stored, Deflate, bzip2, LZMA, XZ, Zstandard). Every read
// stops at the entry's declared size, checks that it was reached, and verifies the CRC-32.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

typedef struct zip zip_t;

namespace player::package {

// The largest entry read_text accepts: a text is held in memory whole, and a small archive that
// declares more is refused before anything is decoded. read() streams and has no such limit.
inline constexpr uint64_t max_text_size = uint64_t{1} << 30;

// Receives an entry's decoded bytes chunk by chunk, in order.
using EntrySink = std::function<base::Status(std::span<const uint8_t>)>;
// Asked before each chunk of a read; an error stops the read with that error.
using ReadCheck = std::function<base::Status()>;

struct EntryInfo {
    std::string name;  // as stored, except that libzip turns NUL bytes into spaces
    bool name_has_nul = false;  // the stored name holds a NUL byte
    uint64_t size = 0;  // uncompressed, as the directory declares it
    uint16_t method = 0;
    bool encrypted = false;
};

class ZipReader {
public:
    // Reads the archive's directory from `fd`, which the reader owns from now on (also on
    // failure). Fails with libzip's message, e.g. "Not a zip archive".
    static base::Result<ZipReader> open(int fd);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    uint64_t size() const { return count_; }
    base::Result<EntryInfo> info(uint64_t index) const;
    // The index of the entry named `name`; of the last one when several have that name (an
    // archive updated in place appends the new copy). "specified file not found in archive"
    // when none has.
    base::Result<uint64_t> find(std::string_view name) const;

    // Decodes entry `index` into `sink` chunk by chunk, with memory that does not grow with the
    // entry. Fails with "entry {name}: unsupported compression method {n}", "entry {name} is
    // encrypted", "entry {name} holds more data than declared" / "… less data than declared",
    // "Invalid checksum", "entry {name}: {what is wrong}" when its local header or data cannot
    // be read (e.g. "entry {name}: damaged local header (Not a zip archive)", "entry {name}:
    // Deflate: invalid stored block lengths" from the decoder), the sink's error, or the error
    // of `check`, which is asked before each chunk so that a long read can be stopped.
    base::Status read(uint64_t index, const EntrySink& sink, const ReadCheck& check = {}) const;
    // Reads the entry named `name` (find) whole as UTF-8 text ("stream did not contain valid
    // UTF-8"); "entry {name} is larger than the 1 GiB limit" above max_text_size. `check` as
    // for read().
    base::Result<std::string> read_text(std::string_view name, const ReadCheck& check = {}) const;

private:
    struct Stat {
        EntryInfo info;
        uint32_t crc = 0;
        uint64_t compressed_size = 0;
    };
    base::Result<Stat> stat(uint64_t index) const;
    // Refuses an entry whose local header (which libzip reads without checking it against the
    // directory) is damaged: no signature, or lengths that put the data past the archive's end.
    base::Status check_local_header(uint64_t index, const EntryInfo& info, uint64_t compressed_size) const;

    ZipReader(zip_t* zip, uint64_t count, std::vector<bool> nul_names)
        : zip_(zip), count_(count), nul_names_(std::move(nul_names)) {}
    zip_t* zip_ = nullptr;
    uint64_t count_ = 0;
    std::vector<bool> nul_names_;  // by index: the stored name holds a NUL byte
    std::unordered_map<std::string, uint64_t> last_index_;  // name → index of its last entry
    int raw_fd_ = -1;              // the archive, read by us, beside libzip's descriptor
    std::vector<uint64_t> local_offsets_;  // by index: where the local header is, if known
};

}  // namespace player::package
