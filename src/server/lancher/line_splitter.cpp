#include "server/lancher/line_splitter.h"

#include <cstring>

namespace server::lancher {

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

std::optional<std::string_view> LineSplitter::next() {
    const char* base = buf_.data();
    const void* lf = std::memchr(base + scan_, '\n', end_ - scan_);
    if (!lf) {
        scan_ = end_;
        return std::nullopt;
    }
    size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - base);
    std::string_view line(base + begin_, stop - begin_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    begin_ = scan_ = stop + 1;
    return line;
}

std::optional<std::string_view> LineSplitter::finish() {
    if (begin_ == end_) return std::nullopt;
    std::string_view rest(buf_.data() + begin_, end_ - begin_);
    begin_ = scan_ = end_;
    return rest;
}

}  // namespace server::lancher
