#pragma once
// The pull reader every animation document is read with. It walks the document text once,
// without building a tree; record readers pull values from it member by member:
//
//   VL_CHECK(r.begin_object());
//   for (;;) {
//       VL_TRY(auto key, r.next_key());      // nullopt after the closing brace
//       if (!key) break;
//       if (*key == "x") { VL_TRY(x, read_number(r)); }
//       else VL_CHECK(r.skip_value());
//   }
//
// A member can be buffered into a json::Value (read_value) and read back later with the
// same interface through a reader over that value (buffered()); errors from such a reader
// carry the position at which the outer reader stopped.
//
// Every failure is a base::Error whose message ends in " at line {} column {}" (both from 1,
// the column counted in characters). Syntax errors point at the offending character; errors
// about a value (wrong type, out of range, the callers' own messages through error()) point at
// the last character read, the end of that value. After an error the reader must not be used.
//
// Limits: objects and arrays nest at most 127 deep (a deeper document fails with "recursion
// limit exceeded" instead of exhausting the stack of the recursive readers); a number must be
// a finite 64-bit float ("number out of range"); strings must be valid UTF-8 and their \u
// escapes must pair surrogates, because texts are later indexed by byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/json/value.h"

namespace engine::json {

using base::Error;
using base::Result;
using base::Status;

struct Position {
    uint32_t line = 1;
    uint32_t column = 1;
    bool operator==(const Position&) const = default;
};

// The deepest nesting of arrays and objects accepted; the top-level value is level 1.
inline constexpr uint32_t max_depth = 127;

class Reader {
public:
    // Reads the document text; the text must outlive the reader.
    explicit Reader(std::string_view text);
    // Reads a buffered value; every error is reported at `at`. The value must outlive the reader.
    Reader(const Value& value, Position at);

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    Reader(Reader&&) = default;
    Reader& operator=(Reader&&) = default;

    // A reader over `value` (buffered from this one) that reports errors at this reader's position.
    Reader buffered(const Value& value) const { return Reader(value, position()); }
    bool is_buffered() const { return buffered_; }

    // The kind of the next value, without consuming it. Fails at the end of the input or on a
    // character that starts no value ("expected value").
    Result<Kind> peek();

    // Scalars. A value of another JSON type fails with "invalid type: {found}, expected {expected}";
    // an integer outside the target range with "invalid value: integer `{}`, expected {expected}".
    Status read_null(std::string_view expected = "unit");
    Result<bool> read_bool(std::string_view expected = "a boolean");
    Result<double> read_f64(std::string_view expected = "f64");  // any number; integers round to nearest
    Result<int64_t> read_i64(std::string_view expected = "i64");
    Result<uint64_t> read_u64(std::string_view expected = "u64");
    Result<uint32_t> read_u32(std::string_view expected = "u32");
    // The unescaped text. The view stays valid until the next call on this reader.
    Result<std::string_view> read_string(std::string_view expected = "a string");

    // Arrays: begin_array, then next_element() before each element; it returns false (and
    // consumes the closing bracket) when the array ends. end_array() instead closes an array
    // that must hold no further element ("trailing characters").
    Status begin_array(std::string_view expected = "a sequence");
    Result<bool> next_element();
    Status end_array();

    // Objects: begin_object, then next_key() before each member; it returns the key (valid
    // until the next call) with the reader placed on the member's value, or nullopt after the
    // closing brace.
    Status begin_object(std::string_view expected = "a map");
    Result<std::optional<std::string_view>> next_key();

    // Consumes the next value whole, checking its syntax and nesting.
    Status skip_value();
    // Consumes the next value into a generic value.
    Result<Value> read_value();
    // Ends the document: only white space may follow the top-level value ("trailing characters").
    Status finish();

    // Consumes the next value and fails with "invalid type: {found}, expected {expected}",
    // found being its description ("integer `5`", "string \"a\"", "sequence", …).
    Error type_error(std::string_view expected);
    // `message` with the position of the last character read.
    Error error(std::string_view message) const;
    // `message` with the position of the next character, unread: for a value that cannot
    // even start where it stands.
    Error error_at_next(std::string_view message);
    // The position of the last character read (line 1 column 1 before any).
    Position position() const;

private:
    struct Number {
        enum class Class : uint8_t { PosInt, NegInt, Float };
        Class cls = Class::PosInt;
        union {
            uint64_t u = 0;
            int64_t i;
            double f;
        };
    };
    struct Frame {
        const Value* container;
        std::size_t next;
    };

    // Text mode; the scanner (expect_literal, scan_number, scan_string*) is reader_scan.cpp.
    void skip_ws();
    Error fail_at(const char* at, std::string_view message) const;
    Position position_of(const char* at) const;
    Status expect_literal(std::string_view word);
    Status scan_number(Number& out);
    Result<std::string_view> scan_string();
    Result<std::string_view> scan_string_slow(const char* start, const char* p);
    Status enter();
    Result<std::string> describe_next();
    Status next_number(Number& out, std::string_view expected);
    Error number_value_error(const Number& n, std::string_view expected);

    // Buffered mode.
    Result<const Value*> take(Kind kind, std::string_view expected);
    std::string describe_value(const Value& v) const;

    bool buffered_ = false;
    // Text mode: the cursor over the document.
    const char* begin_ = nullptr;
    const char* p_ = nullptr;
    const char* end_ = nullptr;
    uint32_t depth_ = 0;  // open arrays and objects
    bool first_ = false;  // the next next_element/next_key is the container's first
    std::string scratch_;  // unescaped text of the last string that had escapes
    // The last position computed, from which the next one is counted on.
    struct PositionMark {
        const char* at = nullptr;
        Position pos;
    };
    mutable PositionMark mark_;
    // Buffered mode: the next value to read and the open containers.
    const Value* cur_ = nullptr;
    std::vector<Frame> frames_;
    Position at_;
};

}  // namespace engine::json
