#pragma once
// Splits a byte stream into lines as the generator's output readers see them.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server::lancher {

// A line is everything up to a line feed; the line feed and one carriage return directly
// before it are not part of it (a carriage return elsewhere stays). A last line without a line
// feed is a line too, handed out by finish().
//
// A line longer than the piece limit is handed out in pieces of at most that many bytes, each
// cut before a UTF-8 lead byte where the three bytes before the limit allow it, so that one
// endless line cannot take the reader's memory.
class LineSplitter {
public:
    static constexpr size_t default_max_piece = size_t(1) << 20;

    explicit LineSplitter(size_t max_piece = default_max_piece) : max_piece_(max_piece) {}

    // Room for at least `n` more bytes; fill some of it and commit() what was written.
    std::span<char> prepare(size_t n);
    void commit(size_t n);

    // The next complete line or piece of a long line, valid until the next prepare(); nothing
    // when none is complete yet.
    std::optional<std::string_view> next();
    // At the end of the stream: the unterminated rest (a piece at a time when it is long), when
    // there is one.
    std::optional<std::string_view> finish();

private:
    // Hands out the first piece of the pending bytes, which hold more than a piece's worth of
    // the current line.
    std::string_view take_piece();

    size_t max_piece_;
    std::string buf_;
    size_t begin_ = 0;  // start of the bytes not yet handed out
    size_t end_ = 0;    // end of the committed bytes
    size_t scan_ = 0;   // bytes before this are known to hold no line feed
};

}  // namespace server::lancher
