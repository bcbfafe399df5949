/*
 * Pulls JSON values one at a time, either from text through the cursor p_ or from an already built
 * Value through cur_ and a stack of frames. Callers open a container, ask next_element or next_key
 * until it reports the end, and read or skip one value after each positive answer. In text mode
 * depth_ counts the open containers and first_ tells whether a comma is due. In buffered mode cur_
 * is the one value waiting to be read and becomes null once consumed. The typed reads share their
 * mismatch handling in type_error and number_value_error.
 */
#include "engine/json/reader.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/fault.h"
#include "engine/json/chars.h"
#include "engine/json/messages.h"

namespace engine::json {

// Only pointers into the text are kept, so its bytes must outlive the reader.
Reader::Reader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

// The value is referenced, not copied, and must outlive the reader. Its parts carry no positions,
// so position() answers `at` for all of them.
Reader::Reader(const Value& value, Position at) : buffered_(true), cur_(&value), at_(at) {}

// ---------------------------------------------------------------------------------------------
// Positions and errors

// Resumes from the last point asked about when `at` lies after it: positions are asked for in
// reading order (every buffered() call asks), so the text is scanned about once overall.
Position Reader::position_of(const char* at) const {
    // A point before the mark cannot be reached by scanning forward, so counting restarts at the
    // beginning of the text.
    if (!mark_.at || at < mark_.at) mark_ = PositionMark{begin_, {}};
    Position pos = mark_.pos;
    const char* from = mark_.at;
    while (const void* nl = std::memchr(from, '\n', std::size_t(at - from))) {
        ++pos.line;
        pos.column = 1;
        from = static_cast<const char*>(nl) + 1;
    }
    uint32_t chars = 0;  // columns count characters, not bytes
    // The character at `at` itself is not counted. In "a\nbc" the `c` has one character before it
    // on its line, giving column 2, and a later call resuming from this mark counts the `c` then.
    for (const char* q = from; q < at; ++q) chars += !is_continuation(*q);
    pos.column += chars;
    mark_ = PositionMark{at, pos};
    return pos;
}

// Gives the place of the last character consumed, not of the next one: after `true` is read from
// `[true, 1]` it is the final `e`. Whitespace before the cursor is stepped over, so skip_ws does
// not move the reported place.
Position Reader::position() const {
    if (buffered_) return at_;
    const char* q = p_;
    while (q > begin_ && is_ws(q[-1])) --q;
    if (q == begin_) return {};
    // Steps back to the lead byte, so that a multi-byte character is reported by its start.
    const char* last = q - 1;
    while (last > begin_ && is_continuation(*last)) --last;
    return position_of(last);
}

// For syntax errors, which point at the offending byte itself, whereas error() points at the last
// character consumed.
Error Reader::fail_at(const char* at, std::string_view message) const {
    const Position pos = position_of(at);
    return Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

Error Reader::error(std::string_view message) const {
    const Position pos = position();
    return Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column));
}

// Moves the cursor past whitespace, so in text mode the message points at the start of the coming
// value. A buffered value has no place of its own and falls back to error().
Error Reader::error_at_next(std::string_view message) {
    if (buffered_) return error(message);
    skip_ws();
    return fail_at(p_, message);
}

// ---------------------------------------------------------------------------------------------
// Text mode (the scanner of literals, numbers and strings: reader_scan.cpp)

void Reader::skip_ws() {
    while (p_ != end_ && is_ws(*p_)) ++p_;
}

// Expects the cursor on the opening bracket. The limit also bounds the recursion of skip_value and
// read_value, which come through here for each nested container. Setting first_ lets the first
// element or key come without a comma.
Status Reader::enter() {
    if (depth_ >= max_depth) return fail_at(p_, "recursion limit exceeded");
    ++depth_;
    ++p_;
    first_ = true;
    return {};
}

// Consumes the next value far enough to describe it for a type error.
Result<std::string> Reader::describe_next() {
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
    switch (*p_) {
        case 'n': VL_CHECK(expect_literal("null")); return std::string("null");
        case 't': VL_CHECK(expect_literal("true")); return describe_bool(true);
        case 'f': VL_CHECK(expect_literal("false")); return describe_bool(false);
        case '"': {
            VL_TRY(std::string_view s, scan_string());
            return describe_string(s);
        }
        // Only the bracket is consumed and depth_ is left alone: the contents are not needed for
        // the description, and the error position then falls on the bracket.
        case '[': ++p_; return std::string("sequence");
        case '{': ++p_; return std::string("map");
        default: break;
    }
    if (*p_ == '-' || is_digit(*p_)) {
        Number n;
        VL_CHECK(scan_number(n));
        switch (n.cls) {
            case Number::Class::PosInt: return describe_unsigned(n.u);
            case Number::Class::NegInt: return describe_integer(n.i);
            case Number::Class::Float: return describe_float(n.f);
        }
    }
    return fail_at(p_, "expected value");
}

// The case numbers follow the order of the alternatives in Value's variant. If that order changes
// without this switch, std::get throws on the mismatch.
std::string Reader::describe_value(const Value& v) const {
    switch (v.data.index()) {
        case 0: return "null";
        case 1: return describe_bool(std::get<bool>(v.data));
        case 2: return describe_unsigned(std::get<uint64_t>(v.data));
        case 3: return describe_integer(std::get<int64_t>(v.data));
        case 4: return describe_float(std::get<double>(v.data));
        case 5: return describe_string(std::get<std::string>(v.data));
        case 6: return "sequence";
        default: return "map";
    }
}

// Consumes the value it complains about. In text mode that puts the error position at the value's
// end, for a string its closing quote.
Error Reader::type_error(std::string_view expected) {
    if (buffered_) {
        if (!cur_) return error("EOF while parsing a value");
        std::string found = describe_value(*cur_);
        cur_ = nullptr;
        return error(invalid_type(found, expected));
    }
    auto found = describe_next();
    // A syntax error in the value takes precedence over the type mismatch: for `?` the message is
    // "expected value".
    if (!found) return std::move(found).error();
    return error(invalid_type(*found, expected));
}

// ---------------------------------------------------------------------------------------------
// Buffered mode

Result<const Value*> Reader::take(Kind kind, std::string_view expected) {
    // A null cur_ means that the current value was already consumed; next_element or next_key must
    // supply another first.
    if (!cur_) return error("EOF while parsing a value");
    if (cur_->kind() != kind) return type_error(expected);
    const Value* v = cur_;
    cur_ = nullptr;
    return v;
}

// ---------------------------------------------------------------------------------------------
// Scalars

Result<Kind> Reader::peek() {
    if (buffered_) {
        if (!cur_) return error("EOF while parsing a value");
        return cur_->kind();
    }
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
    // The first character decides, so a misspelt literal such as `tru` still counts as Bool here
    // and is left for the read to reject.
    switch (*p_) {
        case 'n': return Kind::Null;
        case 't':
        case 'f': return Kind::Bool;
        case '"': return Kind::String;
        case '[': return Kind::Array;
        case '{': return Kind::Object;
        default: break;
    }
    if (*p_ == '-' || is_digit(*p_)) return Kind::Number;
    return fail_at(p_, "expected value");
}

Status Reader::read_null(std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::Null, expected));
        (void)v;
        return {};
    }
    skip_ws();
    if (p_ != end_ && *p_ == 'n') return expect_literal("null");
    return type_error(expected);
}

Result<bool> Reader::read_bool(std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::Bool, expected));
        return std::get<bool>(v->data);
    }
    skip_ws();
    if (p_ != end_ && *p_ == 't') {
        VL_CHECK(expect_literal("true"));
        return true;
    }
    if (p_ != end_ && *p_ == 'f') {
        VL_CHECK(expect_literal("false"));
        return false;
    }
    return type_error(expected);
}

// Common first step of the numeric reads. Both modes deliver the same three classes, so range
// checks in the callers need not know where the number came from.
Status Reader::next_number(Number& n, std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::Number, expected));
        if (auto* u = std::get_if<uint64_t>(&v->data)) {
            n.cls = Number::Class::PosInt;
            n.u = *u;
        } else if (auto* i = std::get_if<int64_t>(&v->data)) {
            n.cls = Number::Class::NegInt;
            n.i = *i;
        } else {
            n.cls = Number::Class::Float;
            n.f = std::get<double>(v->data);
        }
        return {};
    }
    skip_ws();
    if (p_ != end_ && (*p_ == '-' || is_digit(*p_))) return scan_number(n);
    return type_error(expected);
}

// An integer that does not fit is an invalid value, a fraction an invalid type: read_u32 reports
// 4294967296 as the first and 1.5 as the second.
Error Reader::number_value_error(const Number& n, std::string_view expected) {
    switch (n.cls) {
        case Number::Class::PosInt: return error(invalid_value(describe_unsigned(n.u), expected));
        case Number::Class::NegInt: return error(invalid_value(describe_integer(n.i), expected));
        case Number::Class::Float: break;
    }
    return error(invalid_type(describe_float(n.f), expected));
}

Result<double> Reader::read_f64(std::string_view expected) {
    Number n;
    VL_CHECK(next_number(n, expected));
    switch (n.cls) {
        // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
        case Number::Class::PosInt: return static_cast<double>(n.u);
        case Number::Class::NegInt: return static_cast<double>(n.i);
        case Number::Class::Float: break;
    }
    return n.f;
}

Result<int64_t> Reader::read_i64(std::string_view expected) {
    Number n;
    VL_CHECK(next_number(n, expected));
    if (n.cls == Number::Class::NegInt) return n.i;
    // Compared as unsigned before the cast: 9223372036854775807 passes, while one more is refused
    // instead of wrapping to a negative.
    if (n.cls == Number::Class::PosInt && n.u <= uint64_t(std::numeric_limits<int64_t>::max()))
        return static_cast<int64_t>(n.u);
    return number_value_error(n, expected);
}

Result<uint64_t> Reader::read_u64(std::string_view expected) {
    Number n;
    VL_CHECK(next_number(n, expected));
    if (n.cls == Number::Class::PosInt) return n.u;
    return number_value_error(n, expected);
}

Result<uint32_t> Reader::read_u32(std::string_view expected) {
    Number n;
    VL_CHECK(next_number(n, expected));
    if (n.cls == Number::Class::PosInt && n.u <= std::numeric_limits<uint32_t>::max())
        return static_cast<uint32_t>(n.u);
    return number_value_error(n, expected);
}

// In buffered mode the view points into the Value. In text mode it holds only until the next
// string is read, so callers that keep it must copy it.
Result<std::string_view> Reader::read_string(std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::String, expected));
        return std::string_view(std::get<std::string>(v->data));
    }
    skip_ws();
    if (p_ != end_ && *p_ == '"') return scan_string();
    return type_error(expected);
}

// ---------------------------------------------------------------------------------------------
// Containers

Status Reader::begin_array(std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::Array, expected));
        // The frame holds the container and the index of its next child.
        frames_.push_back({v, 0});
        return {};
    }
    skip_ws();
    if (p_ != end_ && *p_ == '[') return enter();
    return type_error(expected);
}

// After true, the element must be read or skipped before the next call, which in text mode looks
// for the comma behind it. False means that the array is closed, so end_array must not follow.
Result<bool> Reader::next_element() {
    if (buffered_) {
        // A call out of order is a mistake in the calling code, not in the JSON, so it goes to
        // base::fault instead of becoming an Error.
        if (frames_.empty() || frames_.back().container->kind() != Kind::Array)
            base::fault("json reader: next_element outside an array");
        Frame& f = frames_.back();
        const Array& a = std::get<Array>(f.container->data);
        if (f.next < a.size()) {
            cur_ = &a[f.next++];
            return true;
        }
        frames_.pop_back();
        return false;
    }
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing a list");
    if (*p_ == ']') {
        ++p_;
        --depth_;
        // The enclosing container has now had an element, this array, so its next one needs a
        // comma. Were first_ left true by the empty inner array, `[[] 1]` would be accepted.
        first_ = false;
        return false;
    }
    if (first_) {
        first_ = false;
        return true;
    }
    if (*p_ != ',') return fail_at(p_, "expected `,` or `]`");
    ++p_;
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
    // Checked here so that `[1,]` is named a trailing comma and not a missing value.
    if (*p_ == ']') return fail_at(p_, "trailing comma");
    return true;
}

// Closes an array whose wanted elements have been read without asking next_element for the end.
// Elements left over are an error.
Status Reader::end_array() {
    if (buffered_) {
        if (frames_.empty() || frames_.back().container->kind() != Kind::Array)
            base::fault("json reader: end_array outside an array");
        const Frame& f = frames_.back();
        if (f.next < std::get<Array>(f.container->data).size()) return error("trailing characters");
        frames_.pop_back();
        return {};
    }
    // Needed when the array is closed straight after begin_array, where first_ is still true and
    // would spare the enclosing container its comma.
    first_ = false;
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing a list");
    if (*p_ == ']') {
        ++p_;
        --depth_;
        return {};
    }
    // Looks past the comma only to choose the message. After two elements, `[1,2,]` gives
    // "trailing comma" and `[1,2,3]` gives "trailing characters" at the 3.
    if (*p_ == ',') {
        ++p_;
        skip_ws();
        if (p_ != end_ && *p_ == ']') return fail_at(p_, "trailing comma");
    }
    return fail_at(p_, "trailing characters");
}

Status Reader::begin_object(std::string_view expected) {
    if (buffered_) {
        VL_TRY(const Value* v, take(Kind::Object, expected));
        frames_.push_back({v, 0});
        return {};
    }
    skip_ws();
    if (p_ != end_ && *p_ == '{') return enter();
    return type_error(expected);
}

// Also consumes the colon, leaving the member's value next to read or skip. The end of the object
// is an empty optional, which differs from a present key of zero length. Duplicate keys are handed
// out as they come.
Result<std::optional<std::string_view>> Reader::next_key() {
    using Key = std::optional<std::string_view>;
    if (buffered_) {
        if (frames_.empty() || frames_.back().container->kind() != Kind::Object)
            base::fault("json reader: next_key outside an object");
        Frame& f = frames_.back();
        const Object& o = std::get<Object>(f.container->data);
        if (f.next < o.size()) {
            const Member& m = o[f.next++];
            cur_ = &m.value;
            return Key(m.key);
        }
        frames_.pop_back();
        return Key();
    }
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing an object");
    if (*p_ == '}') {
        ++p_;
        --depth_;
        first_ = false;
        return Key();
    }
    if (first_) {
        first_ = false;
    } else {
        if (*p_ != ',') return fail_at(p_, "expected `,` or `}`");
        ++p_;
        skip_ws();
        if (p_ == end_) return fail_at(p_, "EOF while parsing a value");
        if (*p_ == '}') return fail_at(p_, "trailing comma");
    }
    // Also catches a leading comma, as in `{,`, because the first key skips the comma check above.
    if (*p_ != '"') return fail_at(p_, "key must be a string");
    VL_TRY(std::string_view key, scan_string());
    skip_ws();
    if (p_ == end_) return fail_at(p_, "EOF while parsing an object");
    if (*p_ != ':') return fail_at(p_, "expected `:`");
    ++p_;
    return Key(key);
}

// In text mode the skipped value is still scanned in full, so bad syntax inside an ignored field
// fails the read.
Status Reader::skip_value() {
    if (buffered_) {
        if (!cur_) return error("EOF while parsing a value");
        cur_ = nullptr;
        return {};
    }
    VL_TRY(Kind kind, peek());
    switch (kind) {
        case Kind::Null: return expect_literal("null");
        case Kind::Bool: return expect_literal(*p_ == 't' ? "true" : "false");
        case Kind::Number: {
            Number n;
            return scan_number(n);
        }
        case Kind::String: {
            // This scan ends the life of views returned earlier, including the key of the member
            // being skipped.
            auto s = scan_string();
            if (!s) return std::move(s).error();
            return {};
        }
        case Kind::Array:
            VL_CHECK(enter());
            for (;;) {
                VL_TRY(bool more, next_element());
                if (!more) return {};
                VL_CHECK(skip_value());
            }
        case Kind::Object:
            VL_CHECK(enter());
            for (;;) {
                VL_TRY(auto key, next_key());
                if (!key) return {};
                VL_CHECK(skip_value());
            }
    }
    return {};
}

Result<Value> Reader::read_value() {
    if (buffered_) {
        if (!cur_) return error("EOF while parsing a value");
        // Copies the whole subtree, so the result does not depend on the buffered source.
        Value v = *cur_;
        cur_ = nullptr;
        return v;
    }
    VL_TRY(Kind kind, peek());
    switch (kind) {
        case Kind::Null: VL_CHECK(expect_literal("null")); return Value{nullptr};
        case Kind::Bool: {
            VL_TRY(bool b, read_bool());
            return Value{b};
        }
        case Kind::Number: {
            Number n;
            VL_CHECK(scan_number(n));
            // The number class is kept in the stored alternative, so a later buffered read of this
            // Value applies the same range and type rules as reading the text.
            switch (n.cls) {
                case Number::Class::PosInt: return Value{n.u};
                case Number::Class::NegInt: return Value{n.i};
                case Number::Class::Float: return Value{n.f};
            }
            break;
        }
        case Kind::String: {
            VL_TRY(std::string_view s, scan_string());
            return Value{std::string(s)};
        }
        case Kind::Array: {
            VL_CHECK(enter());
            Array items;
            for (;;) {
                VL_TRY(bool more, next_element());
                if (!more) break;
                VL_TRY(Value item, read_value());
                items.push_back(std::move(item));
            }
            return Value{std::move(items)};
        }
        case Kind::Object: {
            VL_CHECK(enter());
            // Members keep their order, and repeated keys are all stored; a buffered next_key
            // hands them out again in the same way.
            Object members;
            for (;;) {
                VL_TRY(auto key, next_key());
                if (!key) break;
                std::string name(*key);  // the view dies with the next string read
                VL_TRY(Value item, read_value());
                members.push_back(Member{std::move(name), std::move(item)});
            }
            return Value{std::move(members)};
        }
    }
    return Value{};
}

// Call after the outermost value: only whitespace may remain, so `1 2` fails at the 2. A buffered
// value has no text behind it to check.
Status Reader::finish() {
    if (buffered_) return {};
    skip_ws();
    if (p_ != end_) return fail_at(p_, "trailing characters");
    return {};
}

}  // namespace engine::json
