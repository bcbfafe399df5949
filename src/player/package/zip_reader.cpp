/*
 * Reads ZIP entries by index or name, with libzip supplying the directory and the still compressed
 * bytes and the decoders here producing the contents. Opening takes over the descriptor, walks the
 * central directory a second time through a duplicate, and builds the name index. Reading then
 * pulls chunks through a Decoder into the caller's sink while it counts and checksums them; the
 * text variant adds a size limit and a UTF-8 check. Bytes reach the sink before the final size and
 * checksum tests, so what it collected counts only once the read has succeeded.
 */
#include "player/package/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <bzlib.h>
#include <lzma.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include "base/os_error.h"
#include "base/utf8.h"

namespace player::package {

namespace {

using base::Error;
using base::Result;
using base::Status;

constexpr uint16_t method_stored = 0;
constexpr uint16_t method_deflate = 8;
constexpr uint16_t method_bzip2 = 12;
constexpr uint16_t method_lzma = 14;
constexpr uint16_t method_zstd = 93;
constexpr uint16_t method_xz = 95;
// Size of the input buffer and of the output buffer in read: 262144 bytes, which the decoders'
// narrowing casts to unsigned lengths can hold.
constexpr std::size_t chunk_size = 1 << 18;
// XZ and Zstandard decoders allocate their window from the stream's header; cap it so a
// hostile header cannot make us reserve gigabytes.
constexpr uint64_t xz_memory_limit = uint64_t{1} << 29;
// A base-2 logarithm: 27 allows windows up to 128 MiB, and a frame that asks for more fails in
// step.
constexpr int zstd_window_log_max = 27;

// One step of a decoder: consumes from `in`, fills `out`; true once its stream has ended.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Both spans are advanced past what was used, so the caller works out the consumed and
    // produced amounts from what is left. False only asks for another call and does not promise
    // progress; read detects a stall.
    virtual Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) = 0;
};

class StoredDecoder final : public Decoder {
public:
    Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) override {
        const std::size_t n = std::min(in.size(), out.size());
        std::memcpy(out.data(), in.data(), n);
        in = in.subspan(n);
        out = out.subspan(n);
        return false;  // ends with its input
    }
};

class InflateDecoder final : public Decoder {
public:
    InflateDecoder() {
        // Negative window bits select raw deflate, the form ZIP stores, without zlib header or
        // trailer. 15 allows the largest window, 32 KiB.
        if (inflateInit2(&z_, -15) != Z_OK) throw std::bad_alloc();
    }
    ~InflateDecoder() override { inflateEnd(&z_); }
    Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) override {
        z_.next_in = const_cast<Bytef*>(in.data());
        z_.avail_in = static_cast<uInt>(in.size());
        z_.next_out = out.data();
        z_.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z_, Z_NO_FLUSH);
        in = in.subspan(in.size() - z_.avail_in);
        out = out.subspan(out.size() - z_.avail_out);
        if (rc == Z_STREAM_END) return true;
        // Z_BUF_ERROR means that no progress was possible with these buffers, not that the data is
        // damaged; read decides whether more input can still come.
        if (rc == Z_OK || rc == Z_BUF_ERROR) return false;
        return Error(std::string("Deflate: ") + (z_.msg ? z_.msg : "invalid data"));
    }

private:
    z_stream z_{};
};

class Bzip2Decoder final : public Decoder {
public:
    Bzip2Decoder() {
        if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
    }
    ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }
    Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) override {
        s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        s_.avail_in = static_cast<unsigned>(in.size());
        s_.next_out = reinterpret_cast<char*>(out.data());
        s_.avail_out = static_cast<unsigned>(out.size());
        const int rc = BZ2_bzDecompress(&s_);
        in = in.subspan(in.size() - s_.avail_in);
        out = out.subspan(out.size() - s_.avail_out);
        if (rc == BZ_STREAM_END) return true;
        // Running out of input also gives BZ_OK, so a truncated stream is reported by read, not
        // here.
        if (rc == BZ_OK) return false;
        return Error(rc == BZ_MEM_ERROR ? "bzip2: out of memory" : "bzip2: invalid data");
    }

private:
    bz_stream s_{};
};

std::string lzma_message(lzma_ret rc) {
    switch (rc) {
        case LZMA_MEM_ERROR: return "out of memory";
        // The text repeats xz_memory_limit (1 << 29 bytes), so the two must change together.
        case LZMA_MEMLIMIT_ERROR: return "memory limit of 512 MiB exceeded";
        case LZMA_FORMAT_ERROR: return "unrecognised format";
        case LZMA_OPTIONS_ERROR: return "unsupported options";
        case LZMA_DATA_ERROR: return "invalid data";
        default: return "decoder error " + std::to_string(static_cast<int>(rc));
    }
}

// LZMA (method 14) carries a 4-byte header (version, properties size) and the LZMA1
// properties before a raw stream; XZ (method 95) is a whole .xz stream.
class LzmaDecoder final : public Decoder {
public:
    // `size` is the entry's declared uncompressed size. It limits the LZMA window and marks the
    // end of a raw stream; XZ does not use it.
    LzmaDecoder(bool xz, uint64_t size) : xz_(xz), size_(size) {}
    ~LzmaDecoder() override { lzma_end(&s_); }
    Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) override {
        // Setup happens in step, not in the constructor, so a bad header comes back as a Result
        // and the LZMA header may arrive in pieces over several calls.
        if (!started_) {
            if (xz_) {
                VL_CHECK(check(lzma_stream_decoder(&s_, xz_memory_limit, 0)));
            } else {
                // All the input goes into header_, even what lies beyond the header, because the
                // header's length is known only once its first four bytes are there.
                header_.insert(header_.end(), in.begin(), in.end());
                in = in.subspan(in.size());
                if (header_.size() < 4) return false;
                // The properties size is little-endian in bytes 2 and 3. The usual 5 property
                // bytes put the raw stream at offset 4 + 5 = 9.
                const std::size_t props = header_[2] | (header_[3] << 8);
                if (header_.size() < 4 + props) return false;
                VL_CHECK(start_raw(props));
                in = std::span<const uint8_t>(header_).subspan(4 + props);
            }
            // For LZMA, `in` now views header_ instead of the caller's buffer, so header_ must not
            // change again. The caller gets that view back and drains it before it reads more
            // input.
            started_ = true;
        }
        s_.next_in = in.data();
        s_.avail_in = in.size();
        s_.next_out = out.data();
        s_.avail_out = out.size();
        const lzma_ret rc = lzma_code(&s_, LZMA_RUN);
        in = in.subspan(in.size() - s_.avail_in);
        out = out.subspan(out.size() - s_.avail_out);
        if (rc == LZMA_STREAM_END) return true;
        // A raw LZMA1 stream without end marker ends at the declared size.
        if (!xz_ && s_.total_out == size_) return true;
        if (rc == LZMA_OK || rc == LZMA_BUF_ERROR) return false;
        return Error((xz_ ? "XZ: " : "LZMA: ") + lzma_message(rc));
    }

private:
    Status check(lzma_ret rc) {
        if (rc == LZMA_OK) return {};
        return Error((xz_ ? "XZ: " : "LZMA: ") + lzma_message(rc));
    }
    Status start_raw(std::size_t props) {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        VL_CHECK(check(lzma_properties_decode(&filters[0], nullptr, header_.data() + 4, props)));
        // The window never needs to exceed the output; the header alone must not reserve more.
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        options->dict_size = static_cast<uint32_t>(
            std::clamp<uint64_t>(size_, LZMA_DICT_SIZE_MIN, options->dict_size));
        const lzma_ret rc = lzma_raw_decoder(&s_, filters);
        // lzma_properties_decode allocated the options and lzma_raw_decoder is done with them.
        // They are freed before rc is looked at, so a failed setup releases them too.
        free(filters[0].options);
        return check(rc);
    }

    bool xz_;
    uint64_t size_;
    bool started_ = false;
    std::vector<uint8_t> header_;  // LZMA: the bytes before the raw stream, gathered
    lzma_stream s_ = LZMA_STREAM_INIT;
};

class ZstdDecoder final : public Decoder {
public:
    ZstdDecoder() : d_(ZSTD_createDStream()) {
        if (!d_) throw std::bad_alloc();
        ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, zstd_window_log_max);
    }
    ~ZstdDecoder() override { ZSTD_freeDStream(d_); }
    Result<bool> step(std::span<const uint8_t>& in, std::span<uint8_t>& out) override {
        ZSTD_inBuffer ib{in.data(), in.size(), 0};
        ZSTD_outBuffer ob{out.data(), out.size(), 0};
        const std::size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
        in = in.subspan(ib.pos);
        out = out.subspan(ob.pos);
        if (ZSTD_isError(rc)) return Error(std::string("Zstandard: ") + ZSTD_getErrorName(rc));
        // Zero means that a frame is completely decoded and flushed; a positive value is only a
        // hint for the size of the next input.
        return rc == 0;
    }

private:
    ZSTD_DStream* d_;
};

Result<std::unique_ptr<Decoder>> make_decoder(uint16_t method, uint64_t size) {
    switch (method) {
        case method_stored: return std::unique_ptr<Decoder>(new StoredDecoder);
        case method_deflate: return std::unique_ptr<Decoder>(new InflateDecoder);
        case method_bzip2: return std::unique_ptr<Decoder>(new Bzip2Decoder);
        case method_lzma: return std::unique_ptr<Decoder>(new LzmaDecoder(false, size));
        case method_xz: return std::unique_ptr<Decoder>(new LzmaDecoder(true, size));
        case method_zstd: return std::unique_ptr<Decoder>(new ZstdDecoder);
        default: return Error::format("unsupported compression method {}", method);
    }
}

std::string zip_message(zip_error_t* e) { return zip_error_strerror(e); }

// ZIP fields are little-endian and may be unaligned, so they are put together byte by byte: the
// bytes 50 4b read as 0x4b50.
uint64_t get16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint64_t get32(const uint8_t* p) { return get16(p) | (get16(p + 2) << 16); }
uint64_t get64(const uint8_t* p) { return get32(p) | (get32(p + 4) << 32); }

// Fills the whole buffer or fails; reaching the end of the file first counts as failure. pread
// takes its own offset, which matters because a duplicated descriptor shares its file position
// with the one libzip holds.
bool pread_all(int fd, std::vector<uint8_t>& buf, uint64_t offset) {
    std::size_t done = 0;
    while (done < buf.size()) {
        const ssize_t n = ::pread(fd, buf.data() + done, buf.size() - done, static_cast<off_t>(offset + done));
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// What the central directory tells beyond what libzip hands out, by entry index: whether the
// stored name holds a NUL byte (libzip hands names out as C strings with NULs turned into
// spaces) and where the entry's local header is (unknown_offset when it cannot be told). All
// unmarked and unknown when the directory cannot be walked.
constexpr uint64_t unknown_offset = ~uint64_t{0};

struct RawDirectory {
    std::vector<bool> nul_names;
    std::vector<uint64_t> local_offsets;
};

// The local header offset from a ZIP64 extended information field, whose values come in a
// fixed order and only for the fields that the directory record marks as 0xffffffff.
uint64_t zip64_offset(const uint8_t* extra, std::size_t length, bool size_marked, bool csize_marked) {
    for (std::size_t at = 0; at + 4 <= length;) {
        const std::size_t id = get16(extra + at), len = get16(extra + at + 2);
        if (at + 4 + len > length) break;
        if (id == 0x0001) {
            // Each marked size takes 8 bytes ahead of the offset. With both marked, the offset is
            // at byte 16 and the field must hold at least 24 bytes.
            const std::size_t skip = 8 * (std::size_t(size_marked) + std::size_t(csize_marked));
            return skip + 8 <= len ? get64(extra + at + 4 + skip) : unknown_offset;
        }
        at += 4 + len;
    }
    return unknown_offset;
}

// A check that fails here returns what has been filled in so far instead of an error, so open
// carries on and the remaining entries keep their defaults.
RawDirectory read_raw_directory(int fd, uint64_t count) {
    RawDirectory out{std::vector<bool>(count, false), std::vector<uint64_t>(count, unknown_offset)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 22) return out;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The end record is 22 bytes plus a comment of at most 65535, so it starts within this tail.
    std::vector<uint8_t> tail(std::min<uint64_t>(size, 22 + 0xffff));
    if (!pread_all(fd, tail, size - tail.size())) return out;
    // The search runs backwards from the last place where a whole record fits. The comment length
    // must fit as well, which rejects a signature whose record would run past the end of the file.
    // When nothing matches, the last decrement wraps `end` to size_t(-1), which is tested after
    // the loop.
    std::size_t end = tail.size() - 22 + 1;
    while (end-- > 0)
        if (get32(&tail[end]) == 0x06054b50 && end + 22 + get16(&tail[end + 20]) <= tail.size()) break;
    if (end == std::size_t(-1)) return out;
    const uint64_t end_pos = size - tail.size() + end;
    uint64_t dir_size = get32(&tail[end + 12]);
    uint64_t dir_offset = get32(&tail[end + 16]);
    // Saturated fields mean that the true values are in the ZIP64 end record, found through the
    // 20-byte locator directly before the ordinary end record.
    if ((dir_size == 0xffffffff || dir_offset == 0xffffffff || get16(&tail[end + 10]) == 0xffff) && end_pos >= 20) {
        std::vector<uint8_t> locator(20);
        std::vector<uint8_t> record(56);
        if (!pread_all(fd, locator, end_pos - 20) || get32(locator.data()) != 0x07064b50 ||
            !pread_all(fd, record, get64(&locator[8])) || get32(record.data()) != 0x06064b50)
            return out;
        dir_size = get64(&record[40]);
        dir_offset = get64(&record[48]);
    }
    // Written with a subtraction because dir_offset + dir_size could wrap. It also limits the
    // allocation of `dir` to the size of the file.
    if (dir_size > size || dir_offset > size - dir_size) return out;
    std::vector<uint8_t> dir(dir_size);
    if (!pread_all(fd, dir, dir_offset)) return out;
    std::size_t at = 0;
    // A directory record has 46 fixed bytes, followed by its name, extra field and comment. Record
    // i is taken to be libzip's entry i, so the walk stops at the first record that does not fit
    // instead of skipping it.
    for (uint64_t i = 0; i < count && at + 46 <= dir.size() && get32(&dir[at]) == 0x02014b50; ++i) {
        const std::size_t name = get16(&dir[at + 28]), extra = get16(&dir[at + 30]);
        const std::size_t next = at + 46 + name + extra + get16(&dir[at + 32]);
        if (at + 46 + name > dir.size()) break;
        out.nul_names[i] = std::memchr(&dir[at + 46], 0, name) != nullptr;
        const uint64_t offset = get32(&dir[at + 42]);
        if (offset != 0xffffffff)
            out.local_offsets[i] = offset;
        else if (at + 46 + name + extra <= dir.size())
            out.local_offsets[i] = zip64_offset(&dir[at + 46 + name], extra, get32(&dir[at + 24]) == 0xffffffff,
                                                get32(&dir[at + 20]) == 0xffffffff);
        at = next;
    }
    return out;
}

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// The caller gives up `fd` in both outcomes: a failed open closes it here.
Result<ZipReader> ZipReader::open(int fd) {
    // libzip takes `fd` over on success; the raw directory and the local headers are read
    // through a second descriptor.
    const int raw = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int code = 0;
    zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);
    if (!zip) {
        ::close(fd);
        if (raw >= 0) ::close(raw);
        zip_error_t e;
        zip_error_init_with_code(&e, code);
        // The text is copied while `e` still exists, since zip_error_fini may free it.
        std::string message = zip_message(&e);
        zip_error_fini(&e);
        return Error(std::move(message));
    }
    const auto n = static_cast<uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(zip, 0), 0));
    // Without a duplicate descriptor the archive still opens: no name is marked as holding a NUL,
    // and check_local_header passes each entry without a check.
    RawDirectory directory = raw >= 0 ? read_raw_directory(raw, n)
                                      : RawDirectory{std::vector<bool>(n, false), std::vector<uint64_t>(n, unknown_offset)};
    ZipReader reader(zip, n, std::move(directory.nul_names));
    reader.raw_fd_ = raw;
    reader.local_offsets_ = std::move(directory.local_offsets);
    // A later entry of the same name wins. A name libzip hands out with NULs turned into
    // spaces is not the entry's name, so it is found by no name.
    for (uint64_t i = 0; i < n; ++i)
        if (const char* name = zip_get_name(zip, i, ZIP_FL_ENC_RAW); name && !reader.nul_names_[i])
            reader.last_index_.insert_or_assign(name, i);
    return reader;
}

ZipReader::ZipReader(ZipReader&& o) noexcept
    : zip_(o.zip_),
      count_(o.count_),
      nul_names_(std::move(o.nul_names_)),
      last_index_(std::move(o.last_index_)),
      raw_fd_(o.raw_fd_),
      local_offsets_(std::move(o.local_offsets_)) {
    // The source must give up both handles, or two destructors would release them.
    o.zip_ = nullptr;
    o.raw_fd_ = -1;
}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
    if (this != &o) {
        // The old handles are released before they are overwritten. zip_discard closes the
        // archive, and the descriptor given to open with it, without writing anything.
        if (zip_) zip_discard(zip_);
        if (raw_fd_ >= 0) ::close(raw_fd_);
        zip_ = o.zip_;
        count_ = o.count_;
        nul_names_ = std::move(o.nul_names_);
        last_index_ = std::move(o.last_index_);
        raw_fd_ = o.raw_fd_;
        local_offsets_ = std::move(o.local_offsets_);
        o.zip_ = nullptr;
        o.raw_fd_ = -1;
    }
    return *this;
}

ZipReader::~ZipReader() {
    if (zip_) zip_discard(zip_);
    if (raw_fd_ >= 0) ::close(raw_fd_);
}

// Runs before libzip opens the entry, so that a damaged local header is reported with what is
// wrong with it. An entry whose offset is unknown passes without a check.
Status ZipReader::check_local_header(uint64_t index, const EntryInfo& info, uint64_t compressed_size) const {
    if (raw_fd_ < 0 || index >= local_offsets_.size() || local_offsets_[index] == unknown_offset) return {};
    const uint64_t offset = local_offsets_[index];
    auto damaged = [&](std::string_view what) {
        return Error::format("entry {}: damaged local header ({})", info.name, what);
    };
    struct stat st {};
    if (::fstat(raw_fd_, &st) != 0) return Error(base::os_error_text(errno));
    const auto size = static_cast<uint64_t>(st.st_size);
    std::vector<uint8_t> header(30);
    if (offset > size || size - offset < header.size()) return damaged("it lies past the end of the archive");
    if (!pread_all(raw_fd_, header, offset)) return Error(base::os_error_text(errno));
    if (get32(header.data()) != 0x04034b50) return damaged("no local header signature");
    // The local header has its own name and extra field lengths, which may differ from the
    // directory's, so the start of the data comes from these: offset 100, name 8 and extra 20 give
    // 100 + 30 + 28 = 158.
    const uint64_t data = offset + 30 + get16(&header[26]) + get16(&header[28]);
    if (data > size || size - data < compressed_size)
        return damaged("its name and extra field lengths put the data past the end of the archive");
    return {};
}

Result<EntryInfo> ZipReader::info(uint64_t index) const {
    VL_TRY(Stat st, stat(index));
    return st.info;
}

Result<ZipReader::Stat> ZipReader::stat(uint64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, index, ZIP_FL_ENC_RAW, &st) != 0) return Error(zip_message(zip_get_error(zip_)));
    Stat out;
    out.info.name = st.name ? st.name : "";
    out.info.size = st.size;
    out.info.method = static_cast<uint16_t>(st.comp_method);
    out.info.encrypted = st.encryption_method != ZIP_EM_NONE;
    out.info.name_has_nul = index < nul_names_.size() && nul_names_[index];
    out.crc = st.crc;
    out.compressed_size = st.comp_size;
    return out;
}

Result<uint64_t> ZipReader::find(std::string_view name) const {
    const auto it = last_index_.find(std::string(name));
    if (it == last_index_.end()) return Error("specified file not found in archive");
    return it->second;
}

// `check` runs before each decoding step. An error from it or from `sink` ends the read at once,
// and data already given to the sink is not taken back.
Status ZipReader::read(uint64_t index, const EntrySink& sink, const ReadCheck& check) const {
    VL_TRY(Stat st, stat(index));
    const EntryInfo& info = st.info;
    if (info.encrypted) return Error::format("entry {} is encrypted", info.name);
    // The decoders' messages do not say which entry they were decoding.
    auto named = [&](const Error& e) { return Error::format("entry {}: {}", info.name, e.message); };
    auto decoder = make_decoder(info.method, info.size);
    if (!decoder.ok()) return named(decoder.error());
    VL_CHECK(check_local_header(index, info, st.compressed_size));
    // Opening reads the entry's local header, which the directory does not vouch for.
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip_, index, ZIP_FL_COMPRESSED));
    if (!file) return Error::format("entry {}: damaged local header ({})", info.name, zip_message(zip_get_error(zip_)));

    std::vector<uint8_t> in_buf(chunk_size);
    std::vector<uint8_t> out_buf(chunk_size);
    std::span<const uint8_t> in;
    bool input_done = false;
    bool ended = false;
    uint64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    while (!ended) {
        if (check) VL_CHECK(check());
        // Input is refilled only when the decoder has used all of it: `in` may still view in_buf,
        // and another zip_fread would overwrite the unread bytes.
        if (in.empty() && !input_done) {
            const zip_int64_t n = zip_fread(file.get(), in_buf.data(), in_buf.size());
            if (n < 0) {
                // libzip checks stored entries itself.
                zip_error_t* e = zip_file_get_error(file.get());
                if (zip_error_code_zip(e) == ZIP_ER_CRC) return Error("Invalid checksum");
                return Error::format("entry {}: {}", info.name, zip_message(e));
            }
            // Zero bytes mark the end of the compressed data. The decoder still gets a step with
            // empty input, so it can hand out output it has buffered.
            input_done = n == 0;
            in = std::span<const uint8_t>(in_buf.data(), static_cast<std::size_t>(n));
        }
        // out_buf is reused on each turn, so a sink must copy what it wants to keep.
        std::span<uint8_t> out(out_buf);
        const std::size_t in_before = in.size();
        auto stepped = (*decoder)->step(in, out);
        if (!stepped.ok()) return named(stepped.error());
        ended = *stepped;
        const std::size_t produced = out_buf.size() - out.size();
        // `total` never exceeds info.size, so the subtraction below cannot wrap: with 300000 bytes
        // declared and 262144 delivered, at most 37856 more may come.
        if (produced) {
            // Stop at the declared size: the directory's word is checked, not trusted.
            if (produced > info.size - total) return Error::format("entry {} holds more data than declared", info.name);
            total += produced;
            crc = crc32(crc, out_buf.data(), static_cast<uInt>(produced));
            VL_CHECK(sink(std::span<const uint8_t>(out_buf.data(), produced)));
        }
        // A stored entry ends here, with its input. For the others, an early end takes a step that
        // had no input and gave no output; a step that used up the last input or still produced
        // something gets another turn.
        if (input_done && in.empty()) {
            if (info.method == method_stored) ended = true;
            else if (!ended && produced == 0 && in_before == 0)
                return Error::format("entry {}: compressed data ended early", info.name);
        }
    }
    if (total != info.size) return Error::format("entry {} holds less data than declared", info.name);
    if (static_cast<uint32_t>(crc) != st.crc) return Error("Invalid checksum");
    return {};
}

Result<std::string> ZipReader::read_text(std::string_view name, const ReadCheck& check) const {
    VL_TRY(uint64_t index, find(name));
    VL_TRY(EntryInfo info, this->info(index));
    // Tested before any content is read. It limits the real content too, because read stops at the
    // declared size.
    if (info.size > max_text_size) return Error::format("entry {} is larger than the 1 GiB limit", info.name);
    std::string text;
    VL_CHECK(read(index, [&](std::span<const uint8_t> bytes) -> Status {
        text.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return {};
    }, check));
    // The whole text is tested at once, since a character may be split between two chunks.
    if (!base::is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
    return text;
}

}  // namespace player::package
