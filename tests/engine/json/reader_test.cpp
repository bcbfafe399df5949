/*
 * Checks the JSON reader by running short inline documents through it and comparing the outcome,
 * down to the exact error text with its line and column. Two tables cover syntax and scalar
 * conversion, where success and failure are both turned into one string so that a single
 * comparison serves each row. The remaining reader tests drive the cursor by hand: open a
 * container, ask for the next key or element, then read or skip that value before asking again.
 * Buffered readers replay a value already parsed by an outer reader and borrow that reader's
 * position for their errors. The last test covers the message builders alone.
 */
#include "engine/json/reader.h"

#include <cmath>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/json/messages.h"

namespace engine::json {
namespace {

// Reads a whole document as a generic value; returns "ok" or the error message.
std::string read_document(std::string_view doc) {
    // Both calls are needed: read_value stops after the first complete value, and finish then
    // rejects what is left. For "1 2" the value 1 reads well and finish reports the 2 at column 3.
    Reader r(doc);
    auto v = r.read_value();
    if (!v) return v.error().message;
    if (auto end = r.finish(); !end) return end.error().message;
    return "ok";
}

// One row of the syntax table: the input and the full text read_document must return, which is
// "ok" for input that parses.
struct SyntaxCase {
    std::string_view doc;
    std::string_view expected;
};

TEST(JsonReader, SyntaxErrorsPointAtTheOffendingCharacter) {
    // Input that ends early is reported one column past its last character, so "[" gives column 2
    // and the empty document column 1. A wrong character is reported at its own column, an
    // unpaired surrogate at the backslash of its escape, and malformed UTF-8 at the first byte of
    // the bad sequence. A number out of range is known only once it has been read whole, so its
    // column is that of its last character: 5 for "1e309".
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"   ", "EOF while parsing a value at line 1 column 4"},
        {"[", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{", "EOF while parsing an object at line 1 column 2"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"nul", "EOF while parsing a value at line 1 column 4"},
        {"nulL", "expected ident at line 1 column 4"},
        {"tru e", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 2"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 3"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 3"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"+1", "expected value at line 1 column 1"},
        {".5", "expected value at line 1 column 1"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1]]", "trailing characters at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {R"("a\x")", "invalid escape at line 1 column 4"},
        {R"("\u12G4")", "invalid escape at line 1 column 6"},
        {R"("\u12)", "EOF while parsing a string at line 1 column 6"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        // Surrogate escapes must pair: texts are later indexed by byte.
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 2"},
        {R"("x\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 3"},
        {R"("\udc00")", "lone trailing surrogate in hex escape at line 1 column 2"},
        {R"("\ud83d\ude00")", "ok"},
        // Malformed UTF-8: overlong, encoded surrogate, beyond U+10FFFF, truncated, stray byte.
        {"\"\xc0\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"ab\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 4"},
        {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\xe2\x82\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\x80\"", "invalid UTF-8 in string at line 1 column 2"},
        {"\"\\n\xff\"", "invalid UTF-8 in string at line 1 column 4"},
        {"\"\xe2\x82\xac \xf0\x9f\x98\x80\"", "ok"},
        // Lines count from 1; columns count characters, not bytes.
        {"{\n  \"a\": [1,\n    x]\n}", "expected value at line 3 column 5"},
        {"[\"\xc3\xa9\xc3\xa9\", x]", "expected value at line 1 column 8"},
        {"\r\n[1,\r\n ]", "trailing comma at line 3 column 2"},
        {"1e309", "number out of range at line 1 column 5"},
        {"[-1e999]", "number out of range at line 1 column 7"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // document tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(read_document(c.doc), c.expected) << c.doc;
}

// One scalar read on a document: the value as text, or the error message.
using Read = std::function<std::string(Reader&)>;

// Wraps a typed read, whatever its result type, in one signature so that reads of different types
// can share a table. The callable is captured by value, so the returned Read doesn't depend on the
// argument's lifetime.
template <class F>
Read reading(F f) {
    return [f](Reader& r) -> std::string {
        auto v = f(r);
        if (!v) return v.error().message;
        // Doubles print in the shortest form that reads back to the same value, so the text shows
        // rounding and the sign of zero: 9007199254740993 lies halfway between two doubles and
        // comes out as 9007199254740992.
        return fmt::format("{}", *v);
    };
}

// These reads have static storage because the rows of the scalar table hold pointers to them. They
// keep no reader of their own, so one object serves many rows.
const Read f64 = reading([](Reader& r) { return r.read_f64(); });
const Read i64 = reading([](Reader& r) { return r.read_i64(); });
const Read u64 = reading([](Reader& r) { return r.read_u64(); });
const Read u32 = reading([](Reader& r) { return r.read_u32(); });
const Read boolean = reading([](Reader& r) { return r.read_bool(); });
const Read string = reading([](Reader& r) { return r.read_string(); });

struct ScalarCase {
    std::string_view doc;
    const Read* read;
    std::string_view expected;
};

TEST(JsonReader, ScalarsAndTheirTypeAndValueErrors) {
    // The number class decides the wording. 9223372036854775808 still fits u64, so reading it as
    // i64 is an invalid value; -9223372036854775809 fits neither integer type, becomes a double
    // and is an invalid type, shown already rounded. "-0" counts as floating point too, which
    // keeps its sign. Too large a magnitude is an error, while too small a one rounds to a signed
    // zero. Scalar errors carry the column of the value's last character, array and object errors
    // that of the opening bracket.
    const ScalarCase cases[] = {
        // Numbers convert with correct rounding; integers and floats are told apart in messages.
        {"0.1", &f64, "0.1"},
        {"9007199254740993", &f64, "9007199254740992"},
        {"18446744073709551615", &f64, "1.8446744073709552e+19"},
        {"123456789012345678901234567890", &f64, "1.2345678901234568e+29"},
        {"2.2250738585072011e-308", &f64, "2.225073858507201e-308"},
        {"1.7976931348623157e308", &f64, "1.7976931348623157e+308"},
        {"1e-400", &f64, "0"},
        {"-1e-400", &f64, "-0"},
        {"-0", &f64, "-0"},
        {"1.8e308", &f64, "number out of range at line 1 column 7"},
        {"\"1\"", &f64, "invalid type: string \"1\", expected f64 at line 1 column 3"},
        {"[1]", &f64, "invalid type: sequence, expected f64 at line 1 column 1"},
        {"{}", &f64, "invalid type: map, expected f64 at line 1 column 1"},
        {"-9223372036854775808", &i64, "-9223372036854775808"},
        {"9223372036854775807", &i64, "9223372036854775807"},
        {"9223372036854775808", &i64, "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {"-9223372036854775809", &i64,
         "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 20"},
        {"1.0", &i64, "invalid type: floating point `1.0`, expected i64 at line 1 column 3"},
        {"1e2", &i64, "invalid type: floating point `100.0`, expected i64 at line 1 column 3"},
        {"-0", &i64, "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
        {"18446744073709551615", &u64, "18446744073709551615"},
        {"18446744073709551616", &u64,
         "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
        {"-1", &u64, "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"4294967295", &u32, "4294967295"},
        {"4294967296", &u32, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {"null", &u32, "invalid type: null, expected u32 at line 1 column 4"},
        {"false", &u32, "invalid type: boolean `false`, expected u32 at line 1 column 5"},
        {R"("a\n\"b\\")", &u32, R"(invalid type: string "a\n\"b\\", expected u32 at line 1 column 10)"},
        {"true", &boolean, "true"},
        {" false ", &boolean, "false"},
        {"0", &boolean, "invalid type: integer `0`, expected a boolean at line 1 column 1"},
        {"-7", &boolean, "invalid type: integer `-7`, expected a boolean at line 1 column 2"},
        {"2.50", &boolean, "invalid type: floating point `2.5`, expected a boolean at line 1 column 4"},
        {R"("plain")", &string, "plain"},
        {R"("\"\\\/\b\f\n\r\t")", &string, "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u20AC\ud83d\ude00\u0000!")", &string, std::string_view("é€😀\0!", 11)},
        {"5", &string, "invalid type: integer `5`, expected a string at line 1 column 1"},
    };
    for (const auto& c : cases) {
        // Reading moves the reader forward, so each row gets a fresh one.
        Reader r(c.doc);
        EXPECT_EQ((*c.read)(r), c.expected) << c.doc;
    }
}

// Builds `depth` openers, the inner text and as many closers: "[", "1", "]" and 2 give "[[1]]".
// The inner text may be empty, which makes the innermost container empty when the opener is a bare
// bracket.
std::string nested(std::string_view open, std::string_view inner, std::string_view close, int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += open;
    doc += inner;
    for (int i = 0; i < depth; ++i) doc += close;
    return doc;
}

// 127 levels of arrays and objects pass, the 128th fails, whichever way the value is read.
TEST(JsonReader, NestingLimitIs127Levels) {
    // `step` is the length of the opener in characters. The error sits on the 128th opener, so its
    // column is 127 * step + 1: 128 for arrays and 636 for objects.
    for (auto [open, close, step] : {std::tuple{"[", "]", 1}, std::tuple{R"({"a":)", "}", 5}}) {
        EXPECT_EQ(read_document(nested(open, "1", close, 127)), "ok");
        EXPECT_EQ(read_document(nested(open, "1", close, 128)),
                  fmt::format("recursion limit exceeded at line 1 column {}", 127 * step + 1));

        // Skipping builds no value but must stop at the same depth and column as reading, or a
        // document could pass or fail depending on whether a member is used.
        const std::string deep = nested(open, "1", close, 128);
        Reader skipping(deep);
        auto skipped = skipping.skip_value();
        ASSERT_FALSE(skipped.ok());
        EXPECT_EQ(skipped.error().message, fmt::format("recursion limit exceeded at line 1 column {}", 127 * step + 1));
    }
    // Depth is counted from the top of the document, not from where a reader starts.
    const std::string doc = "[" + nested("[", "", "]", 127) + "]";
    // The document is 128 arrays deep. One is opened by hand, leaving 127 for skip_value, which
    // would pass if counting restarted there; the failure at column 128 shows that the open array
    // counts.
    Reader r(doc);
    ASSERT_TRUE(r.begin_array().ok());
    ASSERT_TRUE(*r.next_element());
    auto inner = r.skip_value();
    ASSERT_FALSE(inner.ok());
    EXPECT_EQ(inner.error().message, "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReader, IteratesObjectsAndArrays) {
    Reader r(R"( {"a": [1, [], {}], "b\u0041": "x", "c": {"d": null}} )");
    ASSERT_TRUE(r.begin_object().ok());
    std::vector<std::string> keys;
    double sum = 0;
    for (;;) {
        auto key = r.next_key();
        ASSERT_TRUE(key.ok()) << key.error().message;
        // There are two layers to unwrap: the result says whether reading worked, and the optional
        // inside is empty at the end of the object. Each key's value has to be consumed before the
        // next call, which both branches below do.
        if (!*key) break;
        keys.emplace_back(**key);
        if (**key == "a") {
            ASSERT_TRUE(r.begin_array().ok());
            ASSERT_TRUE(*r.next_element());
            sum += *r.read_f64();
            ASSERT_TRUE(*r.next_element());
            ASSERT_TRUE(r.begin_array().ok());
            // The call that finds no element also consumes the closing bracket, so the next
            // next_element speaks for the outer array again. No end_array is needed after it.
            EXPECT_FALSE(*r.next_element());  // []
            ASSERT_TRUE(*r.next_element());
            ASSERT_TRUE(r.skip_value().ok());  // {}
            EXPECT_FALSE(*r.next_element());
        } else {
            ASSERT_TRUE(r.skip_value().ok());
        }
    }
    EXPECT_TRUE(r.finish().ok());
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "bA", "c"}));
    EXPECT_EQ(sum, 1);
}

TEST(JsonReader, EndArrayRefusesFurtherElements) {
    struct Row {
        std::string_view doc;
        std::string_view expected;
    };
    // Each row reads exactly one element and then calls end_array, as code for a fixed-length
    // tuple would. A surplus element is reported at its own first character, not at the comma:
    // column 5 for the 2 in "[1, 2]".
    const Row rows[] = {
        {"[1]", "ok"},
        {"[1, 2]", "trailing characters at line 1 column 5"},
        {"[1, ]", "trailing comma at line 1 column 5"},
        {"[1", "EOF while parsing a list at line 1 column 3"},
    };
    for (const Row& row : rows) {
        Reader r(row.doc);
        ASSERT_TRUE(r.begin_array().ok());
        ASSERT_TRUE(*r.next_element());
        ASSERT_TRUE(r.read_f64().ok());
        auto end = r.end_array();
        EXPECT_EQ(end.ok() ? "ok" : end.error().message, row.expected) << row.doc;
    }
}

// A buffered member keeps order, duplicates and number classes, and reads back through the
// same interface; its errors are placed where the outer reader stopped.
TEST(JsonReader, BuffersAMemberAndReadsItBack) {
    const std::string_view doc = "{\"layout\": {\"gap\": 5, \"gap\": -2, \"n\": [1.0, 18446744073709551615]},\n \"x\": 1}";
    Reader outer(doc);
    ASSERT_TRUE(outer.begin_object().ok());
    ASSERT_EQ(**outer.next_key(), "layout");
    auto layout = outer.read_value();
    ASSERT_TRUE(layout.ok());

    const Object& members = std::get<Object>(layout->data);
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "gap");
    EXPECT_EQ(members[1].key, "gap");
    // Integers are stored by sign: negative ones as int64_t, others as uint64_t. The comparison
    // therefore needs the exact alternative, not just an equal number.
    EXPECT_EQ(members[1].value, Value{int64_t{-2}});
    EXPECT_EQ(members[0].value, Value{uint64_t{5}});

    Reader r = outer.buffered(*layout);
    EXPECT_TRUE(r.is_buffered());
    ASSERT_TRUE(r.begin_object().ok());
    EXPECT_EQ(**r.next_key(), "gap");
    EXPECT_EQ(*r.read_u32(), 5u);
    EXPECT_EQ(**r.next_key(), "gap");
    auto negative = r.read_u32();
    ASSERT_FALSE(negative.ok());
    // Column 66 is the closing brace of the "layout" value, the last character the outer reader
    // consumed, and not the place of -2 itself.
    EXPECT_EQ(negative.error().message, "invalid value: integer `-2`, expected u32 at line 1 column 66");

    // The outer reader carries on after the buffered value.
    auto next = outer.next_key();
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(**next, "x");

    Reader again = outer.buffered(*layout);
    ASSERT_TRUE(again.begin_object().ok());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(again.next_key()->has_value());
        // The values of both "gap" members are skipped, but that of the third key, "n", is left in
        // place so that begin_array below can open it.
        if (i < 2) {
            ASSERT_TRUE(again.skip_value().ok());
        }
    }
    ASSERT_TRUE(again.begin_array().ok());
    ASSERT_TRUE(*again.next_element());
    // The failed read still moves past 1.0: the next element is the large integer, which also
    // shows that the buffer kept all 64 bits of it.
    auto whole = again.read_i64();
    EXPECT_EQ(whole.error().message, "invalid type: floating point `1.0`, expected i64 at line 2 column 5");
    ASSERT_TRUE(*again.next_element());
    EXPECT_EQ(*again.read_u64(), 18446744073709551615u);
    auto end = again.end_array();
    EXPECT_TRUE(end.ok());
    EXPECT_FALSE(again.next_key()->has_value());
}

TEST(JsonReader, BufferedArrayRefusesSurplusAndWrongTypes) {
    Reader outer("[[1, 2], \"s\"]");
    auto v = outer.read_value();
    ASSERT_TRUE(v.ok());
    Reader r = outer.buffered(*v);
    ASSERT_TRUE(r.begin_array().ok());
    ASSERT_TRUE(*r.next_element());
    ASSERT_TRUE(r.begin_array().ok());
    ASSERT_TRUE(*r.next_element());
    ASSERT_TRUE(r.skip_value().ok());
    // One of the two inner elements has been consumed, so end_array must refuse as it does on
    // text. The position is again the outer reader's, column 13, the end of the whole document,
    // rather than that of the 2.
    auto end = r.end_array();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error().message, "trailing characters at line 1 column 13");

    Reader s = outer.buffered(*v);
    ASSERT_TRUE(s.begin_array().ok());
    ASSERT_TRUE(*s.next_element());
    ASSERT_TRUE(s.skip_value().ok());
    ASSERT_TRUE(*s.next_element());
    // The argument replaces the expected type in the message, so a caller can name the structure
    // it was about to read.
    auto obj = s.begin_object("struct NodeDef");
    EXPECT_EQ(obj.error().message, "invalid type: string \"s\", expected struct NodeDef at line 1 column 13");
}

TEST(JsonMessages, ListsOfAllowedNames) {
    // The wording depends on the number of names: one stands alone, two are joined by "or", and
    // three follow "one of" with commas, in the order given.
    const std::string_view one[] = {"k"};
    const std::string_view two[] = {"a", "b"};
    const std::string_view three[] = {"center", "column", "row"};
    EXPECT_EQ(unknown_field("x", one), "unknown field `x`, expected `k`");
    EXPECT_EQ(unknown_variant("x", two), "unknown variant `x`, expected `a` or `b`");
    EXPECT_EQ(unknown_variant("x", three), "unknown variant `x`, expected one of `center`, `column`, `row`");
    EXPECT_EQ(missing_field("frames"), "missing field `frames`");
    EXPECT_EQ(duplicate_field("x"), "duplicate field `x`");
    EXPECT_EQ(invalid_length(2, "a tuple of size 3"), "invalid length 2, expected a tuple of size 3");
    // A double this large is shown with an exponent and no added ".0", unlike 100.0 or
    // 18446744073709551616.0 in the scalar table.
    EXPECT_EQ(describe_float(1e21), "floating point `1e+21`");
}

}  // namespace
}  // namespace engine::json
