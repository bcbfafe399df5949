/*
 * Turns judge requests and worker answers into flat byte strings and back, by copying raw field
 * values one after another. Encoders append to a string; decoders walk a view of the message with
 * Reader and give nullopt on a short, out-of-range or overlong message, so a caller gets a whole
 * value or none. Both directions must list the fields in the same order with the same widths,
 * since nothing in the bytes names a field. Request decoders expect the leading tag already
 * removed, while hello and answer decoders check it themselves. Batches reuse the single-request
 * encoding, each with its length in front.
 */
#include "server/sys/svg_judge_wire.h"

#include <cstring>

namespace server::sys::judge_wire {

namespace {

using renderer_core::image_cache::SvgDrawSpec;
using renderer_core::image_cache::SvgTarget;

// "VSJ3" <32 bytes digest> <u8 with fonts> <u8 features: layers 1, unmeasured 2, text 4> <u32 count> (<u32 length> <bytes>)*
// <u8 has draw> [<u8 target> <f64 xx yx xy yy x0 y0 vx vy vw vh> <i32 width height>]
// <u64 max bytes> <u8 with bytes> [<u64 length> <bytes>]; numbers in the machine's byte order
// (one machine).
constexpr char kMagic[4] = {'V', 'S', 'J', '3'};
// 'd' <u8 leaving> <i32 x y width height> <u64 file size>
constexpr char kDone = 'd';

// The number of bytes written is the size of T, so calls that name T pin the wire width whatever
// the argument's own type is; calls that let T be deduced put the field's declared type on the
// wire, and changing that type changes the format.
template <class T>
void put(std::string& out, T v) {
    char raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    out.append(raw, sizeof v);
}

// A cursor over bytes it does not own: each successful read drops what it consumed from the front,
// and a failed one consumes nothing. Views it hands out are valid only as long as the message
// itself.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    template <class T>
    bool get(T& v) {
        if (data_.size() < sizeof v) return false;
        // Copied rather than read through a cast pointer, because fields follow each other without
        // padding and may lie at any address.
        std::memcpy(&v, data_.data(), sizeof v);
        data_.remove_prefix(sizeof v);
        return true;
    }
    bool take(std::uint64_t n, std::string_view& out) {
        // Comparing n with what is left, instead of adding it to a position, cannot overflow even
        // for a huge length taken from the message.
        if (data_.size() < n) return false;
        out = data_.substr(0, n);
        data_.remove_prefix(n);
        return true;
    }
    std::string_view rest() const { return data_; }

private:
    std::string_view data_;
};

// Shared by encode and encode_batch, so that one decode reads both; it writes no tag, as inside a
// batch there is none.
void append_request(std::string& out, const SvgJudgeRequest& r, bool with_bytes) {
    out.append(kMagic, sizeof kMagic);
    out.append(reinterpret_cast<const char*>(r.digest.data()), r.digest.size());
    put<std::uint8_t>(out, r.with_fonts);
    // Layers and text without unmeasured give 1 | 4 = 5, which decode splits again with the masks
    // 1, 2 and 4.
    put<std::uint8_t>(out, std::uint8_t(r.features.layers | r.features.unmeasured << 1 | r.features.text << 2));
    put<std::uint32_t>(out, std::uint32_t(r.font_dirs.size()));
    for (const std::string& d : r.font_dirs) {
        put<std::uint32_t>(out, std::uint32_t(d.size()));
        out += d;
    }
    put<std::uint8_t>(out, r.draw.has_value());
    if (const auto& d = r.draw) {
        put<std::uint8_t>(out, std::uint8_t(d->target));
        for (double v : {d->xx, d->yx, d->xy, d->yy, d->x0, d->y0, d->viewport.x, d->viewport.y, d->viewport.width,
                         d->viewport.height})
            put(out, v);
        put(out, d->width);
        put(out, d->height);
    }
    put<std::uint64_t>(out, r.max_bytes);
    put<std::uint8_t>(out, with_bytes);
    if (with_bytes) {
        put<std::uint64_t>(out, r.bytes.size());
        out.append(r.bytes);
    }
}

}  // namespace

std::string encode(const SvgJudgeRequest& r, bool with_bytes, char tag) {
    std::string out(1, tag);
    append_request(out, r, with_bytes);
    return out;
}

// The result's drawing bytes point into `all`, which must therefore outlive the request; the
// worker unmaps a request file only after the judgement is done. Digest and font directories are
// copied.
std::optional<Request> decode(std::string_view all) {
    Reader in(all);
    std::string_view magic;
    if (!in.take(sizeof kMagic, magic) || magic != std::string_view(kMagic, sizeof kMagic)) return std::nullopt;
    Request request;
    SvgJudgeRequest& r = request.request;
    std::string_view digest;
    if (!in.take(r.digest.size(), digest)) return std::nullopt;
    std::memcpy(r.digest.data(), digest.data(), r.digest.size());
    std::uint8_t with_fonts = 0, features = 0;
    std::uint32_t count = 0;
    // Three flag bits make 7 the largest valid value.
    if (!in.get(with_fonts) || !in.get(features) || features > 7 || !in.get(count)) return std::nullopt;
    r.with_fonts = with_fonts != 0;
    r.features = {bool(features & 1), bool(features & 2), bool(features & 4)};
    // The count needs no bound of its own: nothing is reserved from it, and each round consumes at
    // least the four length bytes or fails.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = 0;
        std::string_view dir;
        if (!in.get(n) || !in.take(n, dir)) return std::nullopt;
        r.font_dirs.emplace_back(dir);
    }
    std::uint8_t has_draw = 0;
    if (!in.get(has_draw)) return std::nullopt;
    if (has_draw) {
        SvgDrawSpec d;
        std::uint8_t target = 0;
        // The check comes before the cast, so no value above Pdf becomes an SvgTarget.
        if (!in.get(target) || target > std::uint8_t(SvgTarget::Pdf)) return std::nullopt;
        d.target = SvgTarget(target);
        for (double* v : {&d.xx, &d.yx, &d.xy, &d.yy, &d.x0, &d.y0, &d.viewport.x, &d.viewport.y, &d.viewport.width,
                          &d.viewport.height})
            if (!in.get(*v)) return std::nullopt;
        if (!in.get(d.width) || !in.get(d.height) || d.width < 1 || d.height < 1) return std::nullopt;
        r.draw = d;
    }
    std::uint8_t with_bytes = 0;
    if (!in.get(r.max_bytes) || !in.get(with_bytes)) return std::nullopt;
    request.with_bytes = with_bytes != 0;
    std::uint64_t length = 0;
    // Without bytes, r.bytes stays empty, and the worker must find the drawing by its digest or
    // ask for it.
    if (request.with_bytes && (!in.get(length) || !in.take(length, r.bytes))) return std::nullopt;
    // Leftover bytes mean the two sides disagree on the layout, so the whole request is refused.
    if (!in.rest().empty()) return std::nullopt;
    return request;
}

std::string encode_hello(std::int32_t pid) {
    std::string out(1, 'h');
    put(out, pid);
    return out;
}

std::optional<std::int32_t> decode_hello(std::string_view message) {
    Reader in(message);
    std::string_view tag;
    std::int32_t pid = 0;
    if (!in.take(1, tag) || tag[0] != 'h' || !in.get(pid) || !in.rest().empty()) return std::nullopt;
    return pid;
}

// The message is 1 + 1 + 4 * 4 + 8 = 26 bytes, within kMaxAnswer; a field added here must keep it
// so.
std::string encode_done(const Done& done) {
    std::string out(1, kDone);
    put<std::uint8_t>(out, done.leaving);
    for (std::int32_t v : {done.box.x, done.box.y, done.box.width, done.box.height}) put(out, v);
    put(out, done.file_size);
    return out;
}

std::optional<Done> decode_done(std::string_view message) {
    Reader in(message);
    std::string_view tag;
    if (!in.take(1, tag) || tag[0] != kDone) return std::nullopt;
    Done done;
    std::uint8_t leaving = 0;
    if (!in.get(leaving) || !in.get(done.box.x) || !in.get(done.box.y) || !in.get(done.box.width) ||
        !in.get(done.box.height) || !in.get(done.file_size) || !in.rest().empty())
        return std::nullopt;
    done.leaving = leaving != 0;
    return done;
}

// <u32 count> (<u64 length> <request encoding>)*
std::string encode_batch(std::span<const SvgJudgeRequest> requests, const std::vector<bool>& with_bytes, char tag) {
    std::string out(1, tag);
    put<std::uint32_t>(out, std::uint32_t(requests.size()));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // The length is known only once the request is written, so eight zero bytes hold its
        // place. The position is kept as an index because appending may move the string's storage.
        // For a first request of 100 bytes, at is 5 and the size ends at 113, giving 113 - 5 - 8 =
        // 100.
        const std::size_t at = out.size();
        put<std::uint64_t>(out, 0);
        // with_bytes must have an entry for every request, as it is indexed without a check.
        append_request(out, requests[i], with_bytes[i]);
        const std::uint64_t length = out.size() - at - sizeof(std::uint64_t);
        std::memcpy(out.data() + at, &length, sizeof length);
    }
    return out;
}

std::optional<std::vector<Request>> decode_batch(std::string_view all) {
    Reader in(all);
    std::uint32_t count = 0;
    // An empty batch is refused as well as one above kMaxBatch.
    if (!in.get(count) || count == 0 || count > kMaxBatch) return std::nullopt;
    std::vector<Request> requests;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint64_t length = 0;
        std::string_view one;
        if (!in.get(length) || !in.take(length, one)) return std::nullopt;
        // decode must use up exactly the length given, so a wrong length fails here instead of
        // shifting the requests after it. One bad request refuses the whole batch.
        std::optional<Request> r = decode(one);
        if (!r) return std::nullopt;
        requests.push_back(std::move(*r));
    }
    if (!in.rest().empty()) return std::nullopt;
    return requests;
}

// 'D' <u8 leaving> <u32 count> (<u8 drawn> <i32 x y width height> <u64 offset>)* <u64 file size>
std::string encode_batch_done(const BatchDone& done) {
    std::string out(1, kBatchDone);
    put<std::uint8_t>(out, done.leaving);
    put<std::uint32_t>(out, std::uint32_t(done.items.size()));
    for (const BatchItem& item : done.items) {
        // Each item takes 1 + 16 + 8 = 25 bytes, the figure kMaxBatchAnswer is built on. Undrawn
        // items are written too, so that an item's position still tells which draw it answers.
        put<std::uint8_t>(out, item.drawn);
        for (std::int32_t v : {item.box.x, item.box.y, item.box.width, item.box.height}) put(out, v);
        put(out, item.offset);
    }
    put(out, done.file_size);
    return out;
}

std::optional<BatchDone> decode_batch_done(std::string_view message) {
    Reader in(message);
    std::string_view tag;
    if (!in.take(1, tag) || tag[0] != kBatchDone) return std::nullopt;
    BatchDone done;
    std::uint8_t leaving = 0;
    std::uint32_t count = 0;
    // Bounded before the resize below, which allocates for the count before any item has been
    // read. Zero items are accepted here, unlike in decode_batch.
    if (!in.get(leaving) || !in.get(count) || count > kMaxBatch) return std::nullopt;
    done.leaving = leaving != 0;
    done.items.resize(count);
    for (BatchItem& item : done.items) {
        std::uint8_t drawn = 0;
        if (!in.get(drawn) || !in.get(item.box.x) || !in.get(item.box.y) || !in.get(item.box.width) ||
            !in.get(item.box.height) || !in.get(item.offset))
            return std::nullopt;
        item.drawn = drawn != 0;
    }
    if (!in.get(done.file_size) || !in.rest().empty()) return std::nullopt;
    return done;
}

}  // namespace server::sys::judge_wire
