/*
 * Checks how node and frame ids print, how a node id is read from a JSON element and that ids work
 * as keys of a hash set. Reading goes through a JSON reader, and each row compares either the id's
 * text or the exact error.
 */
#include "engine/basictypes/ids.h"

#include <unordered_set>

#include <gtest/gtest.h>

#include "engine/json/reader.h"

namespace engine::basictypes {
namespace {

TEST(Ids, DiagnosticForms) {
    EXPECT_EQ(debug_string(NodeId{7}), "NodeId(7)");
    EXPECT_EQ(debug_string(NodeId::scene()), "NodeId(4294967295)");
    EXPECT_EQ(debug_string(FrameId{10}), "FrameId(10)");
    EXPECT_EQ(fmt::format("node {} not found", NodeId{12}), "node NodeId(12) not found");
}

TEST(Ids, NodeIdsFromArrayElements) {
    struct Row {
        std::string_view doc;
        std::string_view expected;
    };
    // An integer that fits i64 but lies outside -1 to 4294967295 gets the node id message; other
    // input fails earlier, as not an i64. -1 and 4294967295 read as the same id, the one
    // NodeId::scene() gives.
    const Row rows[] = {
        {"-1", "NodeId(4294967295)"},
        {"4294967295", "NodeId(4294967295)"},
        {"0", "NodeId(0)"},
        {"-2", "invalid node id -2: expected a non-negative index or -1 (scene/root) at line 1 column 2"},
        {"4294967296", "invalid node id 4294967296: expected a non-negative index or -1 (scene/root) at line 1 column 10"},
        {"-9223372036854775808",
         "invalid node id -9223372036854775808: expected a non-negative index or -1 (scene/root) at line 1 column 20"},
        {"1.5", "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {"null", "invalid type: null, expected i64 at line 1 column 4"},
        {"[3]", "invalid type: sequence, expected i64 at line 1 column 1"},
        {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64 at line 1 column 20"},
    };
    for (const Row& row : rows) {
        json::Reader r(row.doc);
        auto id = read_node_id(r);
        EXPECT_EQ(id.ok() ? debug_string(*id) : id.error().message, row.expected) << row.doc;
    }
    // Equal ids must hash alike for the repeated 1 to collapse, leaving 1 and the scene id.
    std::unordered_set<NodeId> ids{NodeId{1}, NodeId{1}, NodeId::scene()};
    EXPECT_EQ(ids.size(), 2u);
}

}  // namespace
}  // namespace engine::basictypes
