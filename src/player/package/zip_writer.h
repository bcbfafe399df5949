#pragma once
// A ZIP archive writer that streams entries to a file as they are added, so an archive cut
// short by a failure can still be closed over what was written. Every entry is Deflate,
// mode 0644 made on Unix, one DOS timestamp; no ZIP64, no comments, no extra fields.

#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace player::package {

// A ZIP (DOS) date and time; years before 1980 become 1980-01-01 00:00:00.
struct DosTime {
    uint16_t time = 0;
    uint16_t date = 0;
};
DosTime dos_time_utc(std::time_t t);

// One entry compressed and ready to write.
struct DeflatedEntry {
    std::string name;
    std::vector<uint8_t> data;  // raw Deflate stream, level 6
    uint32_t crc = 0;           // CRC-32 of the uncompressed bytes
    uint64_t size = 0;          // uncompressed size
};

// Compresses `bytes` with Deflate at level 6. Pure; safe on any thread.
DeflatedEntry deflate_entry(std::string name, std::span<const uint8_t> bytes);

class ZipWriter {
public:
    // Writes to `fd`, which the writer owns from now on, stamping every entry with `time`.
    ZipWriter(int fd, DosTime time);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    // Closes the file if finish() was not called; the archive is then incomplete.
    ~ZipWriter();

    // Appends the entry (local header and data). Fails with the system's error text, "entry
    // name longer than 65535 bytes", or "entry {name} is 4 GiB or larger" / "archive is 4 GiB
    // or larger" (packages use no ZIP64).
    base::Status add(const DeflatedEntry& entry);
    // Writes the central directory of every entry added so far and closes the file. Fails
    // with the system's error text.
    base::Status finish();

private:
    struct Written {
        std::string name;
        uint32_t crc;
        uint32_t compressed;
        uint32_t size;
        uint32_t offset;
    };
    void put_shared_fields(std::vector<uint8_t>& out, const Written& w) const;
    base::Status write(std::span<const uint8_t> bytes);
    base::Status flush();

    int fd_;
    DosTime time_;
    uint64_t offset_ = 0;           // bytes written or buffered so far
    std::vector<uint8_t> buffer_;   // small writes gathered before they reach the file
    std::vector<Written> entries_;  // for the central directory
};

}  // namespace player::package
