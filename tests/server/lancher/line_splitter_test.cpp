#include "server/lancher/line_splitter.h"

#include <cstring>

#include <gtest/gtest.h>

namespace server::lancher {
namespace {

// Feeds `input` in chunks of `chunk` bytes and collects every line, the final rest included.
std::vector<std::string> split(std::string_view input, size_t chunk,
                               size_t max_piece = LineSplitter::default_max_piece) {
    LineSplitter s(max_piece);
    std::vector<std::string> lines;
    for (size_t off = 0; off < input.size(); off += chunk) {
        size_t n = std::min(chunk, input.size() - off);
        std::span<char> room = s.prepare(n);
        std::memcpy(room.data(), input.data() + off, n);
        s.commit(n);
        while (auto line = s.next()) lines.emplace_back(*line);
    }
    while (auto rest = s.finish()) lines.emplace_back(*rest);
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

TEST(LineSplitter, LongLinesComeInPiecesCutBeforeACharacter) {
    // Pieces of at most 4 bytes; "é" is 2 bytes, "€" 3, "𝄞" 4.
    struct Case {
        std::string input;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"abcd\n", {"abcd"}},
        {"abcd\r\n", {"abcd"}},  // the line ending does not count
        {"abcdefghij\n", {"abcd", "efgh", "ij"}},
        {"abcde\r\nx\n", {"abcd", "e", "x"}},
        {"a\xc3\xa9\xe2\x82\xacx\n", {"a\xc3\xa9", "\xe2\x82\xacx"}},        // aé | €x
        {"\xf0\x9d\x84\x9e\xf0\x9d\x84\x9e\n", {"\xf0\x9d\x84\x9e", "\xf0\x9d\x84\x9e"}},
        {"ab\xe2\x82\xac\n", {"ab", "\xe2\x82\xac"}},
        {"\x80\x80\x80\x80\x80\n", {"\x80\x80\x80\x80", "\x80"}},  // not UTF-8: cut at the limit
        {"abcdefghi", {"abcd", "efgh", "i"}},                          // no final line feed
    };
    for (const Case& c : cases) {
        for (size_t chunk : {1, 3, 64}) {
            EXPECT_EQ(split(c.input, chunk, 4), c.pieces) << "input " << c.input << " chunk " << chunk;
        }
    }
    // A 3 MiB line in 64 KiB reads: three 1 MiB pieces, never more than a piece and a read held.
    std::string big(3 << 20, 'x');
    auto pieces = split(big + "\n", 64 * 1024);
    ASSERT_EQ(pieces.size(), 3u);
    for (const auto& p : pieces) EXPECT_EQ(p.size(), size_t(1) << 20);
}

}  // namespace
}  // namespace server::lancher
