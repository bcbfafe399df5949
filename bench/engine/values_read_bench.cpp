// Reading attribute values from a generated 10 MB document, side by side with a DOM parse of
// the same text by nlohmann::json.

#include <array>
#include <deque>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/json/name_table.h"
#include "engine/json/reader.h"
#include "engine/values/read.h"

namespace {

using namespace engine;

// Deterministic pseudo-random numbers (64-bit LCG).
struct Rng {
    uint64_t state = 0x9E3779B97F4A7C15u;
    uint32_t next() {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Keeps the top 31 bits, since the low bits of this kind of generator have short periods.
        return uint32_t(state >> 33);
    }
    uint32_t below(uint32_t n) { return next() % n; }
    // Four spellings in equal shares: an integer, a decimal, a negative with two decimals and a
    // fraction below one. The second is not padded, so 12 and 5 give 12.5, while the last pads and
    // turns 5 into 0.005.
    std::string number() {
        switch (below(4)) {
            case 0: return std::to_string(below(2000));
            case 1: return fmt::format("{}.{}", below(2000), below(1000));
            case 2: return fmt::format("-{}.{:02}", below(100), below(100));
            default: return fmt::format("0.{:03}", below(1000));
        }
    }
    // About a quarter are names and the rest six-digit hex. The JSON quotes are part of the
    // returned string, so callers insert it bare.
    std::string color() {
        static constexpr const char* names[] = {"red", "white", "black", "steelblue", "transparent"};
        if (below(4) == 0) return fmt::format("\"{}\"", names[below(5)]);
        return fmt::format("\"#{:06x}\"", next() & 0xFFFFFF);
    }
};

// One record per node-like object: numbers, operator calls, colours, paints, texts, flags and
// keyframes, in the shapes scene generators write.
std::string make_document(std::size_t target_bytes) {
    Rng rng;
    std::string doc = "[\n";
    // The size is tested before each record, so the document exceeds the target by at most one
    // record and the closing bracket.
    for (std::size_t i = 0; doc.size() < target_bytes; ++i) {
        if (i) doc += ",\n";
        doc += fmt::format(R"({{"x": {}, "y": ["+", {}, ["auto_w", {}]], "w": {}, "h": ["max", {}, ["*", 0.5, ["auto_h", -1]]], )",
                           rng.number(), rng.number(), rng.below(500), rng.number(), rng.number());
        // The second key's frame is 1 to 120, which keeps it after the first one at 0.
        doc += fmt::format(R"("fill": {}, "stroke": {{"k": [[0, {}], [{}, {}, "linear"]]}}, )", rng.color(), rng.color(),
                           rng.below(120) + 1, rng.color());
        // The three random frames come from 1–30, 31–60 and 61–90, so the keys are in rising order
        // whatever is drawn. The third key holds a frame and nothing else, which puts the short
        // form of a key into the input too.
        doc += fmt::format(R"("alpha": {{"k": [[0, 0], [{}, 1, "in_out"], [{}], [{}, 0.25, "out_back"]]}}, )",
                           rng.below(30) + 1, rng.below(30) + 31, rng.below(30) + 61);
        // Within the raw string the backslashes stay as written, so the reader meets real JSON
        // escapes and has to decode them. The record number makes each label different.
        doc += fmt::format(R"("text": "Label {} \u00e9t\u00e9 \"quoted\"", "italic": {}, )", i,
                           rng.below(2) ? "true" : "false");
        doc += fmt::format(R"("paint": ["gradient", [[0, {}], [0.5, {}], [1, {}]], {}]}})", rng.color(), rng.color(),
                           rng.color(), rng.below(360));
    }
    doc += "\n]\n";
    return doc;
}

// Built at the first call and then shared by the benchmarks. They take the reference before their
// loops, so generation is not timed.
const std::string& document() {
    static const std::string doc = make_document(10 * 1024 * 1024);
    return doc;
}

enum class Key : uint8_t { X, Y, W, H, Fill, Stroke, Alpha, Text, Italic, Paint };
// Listed in alphabetical order by name, not in the order of the enum. A new key needs its place in
// this order, a larger array size, an enumerator and a case in read_record.
constexpr std::array<json::Name<Key>, 10> keys{{
    {"alpha", Key::Alpha},
    {"fill", Key::Fill},
    {"h", Key::H},
    {"italic", Key::Italic},
    {"paint", Key::Paint},
    {"stroke", Key::Stroke},
    {"text", Key::Text},
    {"w", Key::W},
    {"x", Key::X},
    {"y", Key::Y},
}};
// A name put out of order stops the build here rather than surfacing as a failed lookup at run
// time.
static_assert(json::is_sorted(keys));

// An attribute that the object lacks stays nullopt, which tells it apart from one given a value.
struct Record {
    std::optional<values::Expr<double>> x, y, w, h, alpha;
    std::optional<values::Expr<values::Color>> fill, stroke;
    std::optional<values::Expr<values::Text>> text;
    std::optional<values::Expr<bool>> italic;
    std::optional<values::Expr<values::Paint>> paint;
};

// Pulls one key at a time and must consume that key's value before asking for the next. An empty
// key result marks the end of the object; an error from the reader leaves the function at once,
// with `rec` partly filled.
base::Status read_record(json::Reader& r, Record& rec) {
    VL_CHECK(r.begin_object());
    for (;;) {
        VL_TRY(auto key, r.next_key());
        if (!key) return {};
        const auto k = json::find_name(keys, *key);
        if (!k) {
            // An unknown key's value still has to be passed over, otherwise the next next_key()
            // would start in the middle of it.
            VL_CHECK(r.skip_value());
            continue;
        }
        // There is no default case, so a compiler that warns about switches can point at an
        // enumerator without a reader.
        switch (*k) {
            case Key::X: { VL_TRY(rec.x, values::read_number(r)); break; }
            case Key::Y: { VL_TRY(rec.y, values::read_number(r)); break; }
            case Key::W: { VL_TRY(rec.w, values::read_number(r)); break; }
            case Key::H: { VL_TRY(rec.h, values::read_number(r)); break; }
            case Key::Alpha: { VL_TRY(rec.alpha, values::read_number(r)); break; }
            case Key::Fill: { VL_TRY(rec.fill, values::read_color(r)); break; }
            case Key::Stroke: { VL_TRY(rec.stroke, values::read_color(r)); break; }
            case Key::Text: { VL_TRY(rec.text, values::read_text(r)); break; }
            case Key::Italic: { VL_TRY(rec.italic, values::read_boolean(r)); break; }
            case Key::Paint: { VL_TRY(rec.paint, values::read_paint(r)); break; }
        }
    }
}

// Records go into a deque: a growing vector would move every record (ten optional
// expressions each) log n times, which measures the container rather than the reader.
base::Result<std::deque<Record>> read_document(std::string_view text) {
    json::Reader r(text);
    std::deque<Record> records;
    VL_CHECK(r.begin_array());
    for (;;) {
        VL_TRY(bool more, r.next_element());
        if (!more) break;
        // emplace_back returns a reference to the new element, so the record is filled in place
        // and never moved. If it fails, the error is returned and the whole deque goes with it.
        VL_CHECK(read_record(r, records.emplace_back()));
    }
    VL_CHECK(r.finish());
    return records;
}

// Argument 0: the read alone; 1: the read and the release of its result, as one load and
// drop of a document.
void BM_ReadAttributeValues(benchmark::State& state) {
    const std::string& doc = document();
    const bool with_teardown = state.range(0) != 0;
    for (auto _ : state) {
        auto records = read_document(doc);
        if (!records) state.SkipWithError(records.error().message.c_str());
        benchmark::DoNotOptimize(records);
        // For argument 0 the clock is stopped while the records are freed; for argument 1 it keeps
        // running. The assignment on the next line does the freeing at this chosen point, leaving
        // only an empty deque to be destroyed at the end of the iteration.
        if (!with_teardown) state.PauseTiming();
        records = std::deque<Record>();
        if (!with_teardown) state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_ReadAttributeValues)->ArgName("teardown")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Follows BM_ReadAttributeValues step by step, with the same text and the same meaning of the
// argument, so the two can be compared row by row. parse() reports bad input by throwing instead
// of through a result.
void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& doc = document();
    const bool with_teardown = state.range(0) != 0;
    for (auto _ : state) {
        nlohmann::json j = nlohmann::json::parse(doc);
        benchmark::DoNotOptimize(j);
        if (!with_teardown) state.PauseTiming();
        j = nlohmann::json();
        if (!with_teardown) state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_NlohmannDomParse)->ArgName("teardown")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The tokenizer alone: checking and skipping the whole document.
void BM_SkipDocument(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        // A reader moves forward through its text, so each iteration needs a new one to begin at
        // the start.
        json::Reader r(doc);
        auto ok = r.skip_value();
        if (!ok) state.SkipWithError(ok.error().message.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_SkipDocument)->Unit(benchmark::kMillisecond);

// The tokenizer on text that is mostly not ASCII (every byte of it goes through the UTF-8
// check): an array of about 4 MB of strings in several scripts.
void BM_SkipNonAsciiText(benchmark::State& state) {
    static const std::string doc = [] {
        static constexpr const char* words[] = {"Grüße", "мир", "世界の", "🎬🎞", "ελληνικά", "café", "שלום", "한국어"};
        Rng rng;
        std::string out = "[";
        while (out.size() < (4u << 20)) {
            // The size is 1 only while `out` holds just the opening bracket, so the first string
            // gets no comma before it.
            out += out.size() == 1 ? "\"" : ",\"";
            // The inner += yields `out` itself, so the space is appended after the word. Each
            // string is eight words with a space behind each.
            for (int i = 0; i < 8; ++i) (out += words[rng.below(8)]) += ' ';
            out += '"';
        }
        out += ']';
        return out;
    }();
    for (auto _ : state) {
        json::Reader r(doc);
        auto ok = r.skip_value();
        if (!ok) state.SkipWithError(ok.error().message.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_SkipNonAsciiText)->Unit(benchmark::kMillisecond);

// Buffering the whole document into a generic value (the path of layouts and `info`).
void BM_BufferDocument(benchmark::State& state) {
    const std::string& doc = document();
    for (auto _ : state) {
        json::Reader r(doc);
        auto v = r.read_value();
        if (!v) state.SkipWithError(v.error().message.c_str());
        benchmark::DoNotOptimize(v);
        // Freeing the buffered value is kept out of the time, like argument 0 of the two parsing
        // benchmarks. The PauseTiming call has to come after DoNotOptimize, so the read is
        // complete when the clock stops.
        state.PauseTiming();
        v = json::Value();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
}
BENCHMARK(BM_BufferDocument)->Unit(benchmark::kMillisecond);

}  // namespace
