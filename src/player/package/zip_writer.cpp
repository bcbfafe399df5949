/*
 * Builds a ZIP archive front to back without seeking: deflate_entry compresses a whole entry in
 * memory, add puts a local header and that data in the file, and finish ends it with the central
 * directory. Sizes and CRC are known before a header is written, so no header needs patching
 * later. write advances offset_, which supplies the positions recorded in entries_ for the
 * directory. finish has to come last, since it closes the descriptor.
 */
#include "player/package/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <unistd.h>

#include <zlib.h>

#include "base/files.h"
#include "base/os_error.h"

namespace player::package {

namespace {

constexpr uint32_t local_header_sig = 0x04034b50;
constexpr uint32_t central_header_sig = 0x02014b50;
constexpr uint32_t end_record_sig = 0x06054b50;
constexpr uint16_t version_needed = 20;                     // 2.0: Deflate
constexpr uint16_t version_made_by = (3 << 8) | 20;         // made on Unix
constexpr uint32_t unix_mode_0644 = 0100644u << 16;         // regular file, rw-r--r--
constexpr uint16_t method_deflate = 8;
constexpr uint16_t flag_utf8_name = 1 << 11;
constexpr uint64_t limit32 = std::numeric_limits<uint32_t>::max();
constexpr std::size_t buffer_limit = 1 << 20;

// Low byte first, as ZIP stores its numbers: 0x04034b50 passed to put32 becomes the bytes 50 4b 03
// 04.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

uint16_t name_flags(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return flag_utf8_name;
    return 0;
}

}  // namespace

// Packs the time as hour, minute and half the seconds, and the date as years since 1980, month and
// day. 2024-03-05 13:45:30 gives date 44<<9 | 3<<5 | 5 = 22629 and time 13<<11 | 45<<5 | 15 =
// 28079, so an odd second is rounded down.
DosTime dos_time_utc(std::time_t t) {
    std::tm tm{};
    if (!::gmtime_r(&t, &tm) || tm.tm_year < 80) return DosTime{0, (1 << 5) | 1};
    const int year = std::min(tm.tm_year - 80, 127);
    return DosTime{static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2)),
                   static_cast<uint16_t>((year << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

DeflatedEntry deflate_entry(std::string name, std::span<const uint8_t> bytes) {
    DeflatedEntry e;
    e.name = std::move(name);
    e.size = bytes.size();
    z_stream z{};
    // Negative window bits give a raw Deflate stream without zlib's header and trailer, which is
    // what a ZIP entry holds.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
    e.data.resize(deflateBound(&z, static_cast<uLong>(std::min<uint64_t>(bytes.size(), limit32))) + 64);
    uLong crc = crc32(0, nullptr, 0);
    std::size_t in = 0;
    std::size_t out = 0;
    for (;;) {
        // zlib's counters are 32 bits wide, so input goes in by pieces of at most 1 GiB; empty
        // input still makes one pass, with Z_FINISH, and yields a valid empty stream.
        const std::size_t chunk = std::min<std::size_t>(bytes.size() - in, 1u << 30);
        crc = crc32(crc, bytes.data() + in, static_cast<uInt>(chunk));
        z.next_in = const_cast<Bytef*>(bytes.data() + in);
        z.avail_in = static_cast<uInt>(chunk);
        in += chunk;
        const int flush = in == bytes.size() ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            if (out == e.data.size()) e.data.resize(e.data.size() * 2);
            // Set again on each pass, because the resize above may have moved the buffer.
            z.next_out = e.data.data() + out;
            z.avail_out = static_cast<uInt>(std::min<std::size_t>(e.data.size() - out, 1u << 30));
            const std::size_t avail = z.avail_out;
            rc = deflate(&z, flush);
            out += avail - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&z);
    e.data.resize(out);
    e.crc = static_cast<uint32_t>(crc);
    return e;
}

ZipWriter::ZipWriter(int fd, DosTime time) : fd_(fd), time_(time) {}

ZipWriter::~ZipWriter() {
    if (fd_ >= 0) ::close(fd_);
}

base::Status ZipWriter::flush() {
    VL_CHECK(base::write_all(fd_, buffer_));
    buffer_.clear();
    return {};
}

base::Status ZipWriter::write(std::span<const uint8_t> bytes) {
    offset_ += bytes.size();
    if (buffer_.size() + bytes.size() <= buffer_limit) {
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return {};
    }
    // Too much for the buffer: what is gathered goes out first to keep the file in order, then
    // these bytes bypass the buffer.
    VL_CHECK(flush());
    return base::write_all(fd_, bytes);
}

// The fields that the local and the central header share, from "version needed" to the
// extra field's length.
void ZipWriter::put_shared_fields(std::vector<uint8_t>& out, const Written& w) const {
    put16(out, version_needed);
    put16(out, name_flags(w.name));
    put16(out, method_deflate);
    put16(out, time_.time);
    put16(out, time_.date);
    put32(out, w.crc);
    put32(out, w.compressed);
    put32(out, w.size);
    put16(out, static_cast<uint16_t>(w.name.size()));
    put16(out, 0);  // no extra field
}

base::Status ZipWriter::add(const DeflatedEntry& e) {
    // The limits are checked before the first write, so a refused entry leaves the archive
    // unchanged.
    if (e.size >= limit32 || e.data.size() >= limit32) return base::Error::format("entry {} is 4 GiB or larger", e.name);
    if (e.name.size() > 0xffff) return base::Error("entry name longer than 65535 bytes");
    if (offset_ >= limit32) return base::Error("archive is 4 GiB or larger");
    const Written w{e.name, e.crc, static_cast<uint32_t>(e.data.size()), static_cast<uint32_t>(e.size),
                    static_cast<uint32_t>(offset_)};
    std::vector<uint8_t> h;
    put32(h, local_header_sig);
    put_shared_fields(h, w);
    h.insert(h.end(), e.name.begin(), e.name.end());
    VL_CHECK(write(h));
    VL_CHECK(write(e.data));
    // Listed only after both writes succeed, so the directory does not name an entry whose write
    // reported a failure.
    entries_.push_back(w);
    return {};
}

base::Status ZipWriter::finish() {
    if (fd_ < 0) return {};
    const uint64_t directory_start = offset_;
    std::vector<uint8_t> d;
    for (const auto& w : entries_) {
        put32(d, central_header_sig);
        put16(d, version_made_by);
        put_shared_fields(d, w);
        put16(d, 0);  // comment
        put16(d, 0);  // disk
        put16(d, 0);  // internal attributes
        put32(d, unix_mode_0644);
        put32(d, w.offset);
        d.insert(d.end(), w.name.begin(), w.name.end());
    }
    // Taken before the end record is appended to the same vector, because that record must not
    // count in it.
    const uint64_t directory_size = d.size();
    base::Status status;
    if (entries_.size() > 0xffff) {
        status = base::Error("archive has more than 65535 entries");
    } else if (directory_start + directory_size >= limit32) {
        status = base::Error("archive is 4 GiB or larger");
    } else {
        put32(d, end_record_sig);
        put16(d, 0);
        put16(d, 0);
        put16(d, static_cast<uint16_t>(entries_.size()));
        put16(d, static_cast<uint16_t>(entries_.size()));
        put32(d, static_cast<uint32_t>(directory_size));
        put32(d, static_cast<uint32_t>(directory_start));
        put16(d, 0);
        status = write(d);
        if (status.ok()) status = flush();
    }
    const int fd = fd_;
    // Cleared before closing, so the destructor cannot close the descriptor twice and a second
    // finish returns at once.
    fd_ = -1;
    if (::close(fd) != 0 && status.ok()) status = base::Error(base::os_error_text(errno));
    return status;
}

}  // namespace player::package
