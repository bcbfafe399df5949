#pragma once
// Captures the log lines of a test: installs a subscriber (uncoloured, filter as given) whose
// lines are kept in memory. Logging has one subscriber per process, so the latest capture wins.

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace test_support {

class LogCapture {
public:
    explicit LogCapture(std::string_view filter = "trace") : buffer_(std::make_shared<Buffer>()) {
        base::log::Config cfg;
        cfg.filter = *base::log::Filter::parse(filter);
        cfg.color = false;
        cfg.sink = [b = buffer_](std::string_view line) {
            std::lock_guard lock(b->mutex);
            b->lines.emplace_back(line);
        };
        base::log::install(std::move(cfg));
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(buffer_->mutex);
        return buffer_->lines;
    }
    void clear() {
        std::lock_guard lock(buffer_->mutex);
        buffer_->lines.clear();
    }
    // Lines that contain `needle`.
    std::vector<std::string> matching(std::string_view needle) const {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.find(needle) != std::string::npos) out.push_back(l);
        return out;
    }
    size_t count(std::string_view needle) const { return matching(needle).size(); }

private:
    struct Buffer {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Buffer> buffer_;
};

}  // namespace test_support
