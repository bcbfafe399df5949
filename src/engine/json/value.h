#pragma once
// A generic JSON value: what the reader buffers when a record has to be seen whole before
// it can be read (a layout whose `kind` may come last) or is passed through (`info`).

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace engine::json {

// The kind of a JSON value, as the reader peeks it.
enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // document order; a repeated key is kept as written

struct Value {
    // Numbers keep the class they were read with: an integer literal that fits is a
    // uint64_t (non-negative) or an int64_t (negative); any other number is a double.
    using Data = std::variant<std::nullptr_t, bool, uint64_t, int64_t, double, std::string, Array, Object>;
    Data data;  // null by default; no initializer, which clang would instantiate before Member is complete

    Kind kind() const;
    bool operator==(const Value&) const;
};

struct Member {
    std::string key;
    Value value;
    bool operator==(const Member&) const = default;
};

}  // namespace engine::json
