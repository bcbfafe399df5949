#include "server/lancher/line_splitter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace server::lancher {
namespace {

// Feeds `input` in chunks of `chunk` bytes and collects every line, the final rest included.
std::vector<std::string> split(std::string_view input, size_t chunk) {
    LineSplitter s;
    std::vector<std::string> lines;
    for (size_t off = 0; off < input.size(); off += chunk) {
        size_t n = std::min(chunk, input.size() - off);
        std::span<char> room = s.prepare(n);
        std::memcpy(room.data(), input.data() + off, n);
        s.commit(n);
        while (auto line = s.next()) lines.emplace_back(*line);
    }
    if (auto rest = s.finish()) lines.emplace_back(*rest);
    return lines;
}

TEST(LineSplitter, LineEndingsInAnyChunking) {
    struct Case {
        std::string input;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"crlf\r\nnext\r\n", {"crlf", "next"}},
        {"inner\rcr\n", {"inner\rcr"}},
        {"two\r\r\n", {"two\r"}},  // only the one carriage return before the line feed goes
        {"no final newline", {"no final newline"}},
        {"trailing\r", {"trailing\r"}},  // no line feed: nothing is taken off
        {"\n\nx", {"", "", "x"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {1, 2, 3, 64}) {
            EXPECT_EQ(split(c.input, chunk), c.lines) << "input " << c.input << " chunk " << chunk;
        }
    }
}

}  // namespace
}  // namespace server::lancher
