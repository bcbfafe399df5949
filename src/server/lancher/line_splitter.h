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
class LineSplitter {
public:
    // Room for at least `n` more bytes; fill some of it and commit() what was written.
    std::span<char> prepare(size_t n);
    void commit(size_t n);

    // The next complete line, valid until the next prepare(); nothing when none is complete.
    std::optional<std::string_view> next();
    // At the end of the stream: the unterminated rest, when there is one.
    std::optional<std::string_view> finish();

private:
    std::string buf_;
    size_t begin_ = 0;  // start of the bytes not yet handed out
    size_t end_ = 0;    // end of the committed bytes
    size_t scan_ = 0;   // bytes before this are known to hold no line feed
};

}  // namespace server::lancher
