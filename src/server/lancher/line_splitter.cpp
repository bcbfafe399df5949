#include "server/lancher/line_splitter.h"

#include <cstring>

namespace server::lancher {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::span<char> LineSplitter::prepare(size_t n) {
    if (begin_ > 0) {  // drop what was handed out, so the buffer holds one partial line at most
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        scan_ -= begin_;
        begin_ = 0;
    }
    if (buf_.size() < end_ + n) buf_.resize(end_ + n);
    return {buf_.data() + end_, buf_.size() - end_};
}

void LineSplitter::commit(size_t n) { end_ += n; }

std::string_view LineSplitter::take_piece() {
    size_t cut = begin_ + max_piece_;
    // A UTF-8 sequence is at most four bytes long: step back over up to three continuation
    // bytes. Text that is not UTF-8 is cut at the limit.
    size_t back = cut;
    while (back > begin_ + 1 && back + 3 > cut && is_continuation(buf_[back])) --back;
    if (!is_continuation(buf_[back])) cut = back;
    std::string_view piece(buf_.data() + begin_, cut - begin_);
    begin_ = cut;
    if (scan_ < begin_) scan_ = begin_;
    return piece;
}

std::optional<std::string_view> LineSplitter::next() {
    const char* base = buf_.data();
    const void* lf = std::memchr(base + scan_, '\n', end_ - scan_);
    if (!lf) {
        scan_ = end_;
        // Without a line feed the last byte may be the carriage return of the line's end: only
        // bytes before it surely belong to the line.
        if (end_ - begin_ >= max_piece_ + 2) return take_piece();
        return std::nullopt;
    }
    size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - base);
    std::string_view line(base + begin_, stop - begin_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > max_piece_) return take_piece();
    begin_ = scan_ = stop + 1;
    return line;
}

std::optional<std::string_view> LineSplitter::finish() {
    if (begin_ == end_) return std::nullopt;
    if (end_ - begin_ > max_piece_) return take_piece();
    std::string_view rest(buf_.data() + begin_, end_ - begin_);
    begin_ = scan_ = end_;
    return rest;
}

}  // namespace server::lancher
