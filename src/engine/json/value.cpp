/*
 * Reports the kind of a buffered JSON value and compares two values.
 */
#include "engine/json/value.h"

namespace engine::json {

Kind Value::kind() const {
    // The cases follow the order of the alternatives in Data and must change with it.
    switch (data.index()) {
        case 0: return Kind::Null;
        case 1: return Kind::Bool;
        case 2:
        case 3:
        case 4: return Kind::Number;
        case 5: return Kind::String;
        case 6: return Kind::Array;
        default: return Kind::Object;
    }
}

// The number class counts too: 1 and 1.0 differ.
bool Value::operator==(const Value& o) const { return data == o.data; }

}  // namespace engine::json
