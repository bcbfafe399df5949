#pragma once
// Shared helpers of the evaluation tests: one-scene documents written inline, contexts on them,
// expressions read from text, log capture, and threads with a chosen stack size.

#include <pthread.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "engine/document/animation_def.h"
#include "engine/eval/eval_ctx.h"
#include "engine/eval/expr_eval.h"
#include "engine/json/reader.h"
#include "engine/values/read.h"

namespace engine::test {

// A document of one scene (1920 × 1080, 100 frames unless `extra` says otherwise) holding the
// given node records and root list; `extra` adds scene keys.
inline std::string scene_doc(std::string_view nodes, std::string_view roots = "[0]", std::string_view extra = "",
                             double width = 1920, double height = 1080) {
    return fmt::format(
        R"({{"scenes": [{{"name": "s", "width": {}, "height": {}, "background": "#000", "frames": 100, "children": {}, "nodes": {}{}}}]}})",
        width, height, roots, nodes, extra.empty() ? "" : ", ", extra);
}

struct Doc {
    document::AnimationPtr anim;

    const document::SingleScene& scene() const { return anim->scenes()[0]; }
    const nodes::Node& node(uint32_t id) const { return scene().nodes.at(id); }
    eval::EvalCtx ctx(uint32_t frame = 0, eval::EvalLimits limits = {}) const {
        return eval::EvalCtx(frame, scene(), scene().nodes, limits);
    }
};

// Loads a whole document; a load error fails the test (as an exception).
inline Doc load_doc(const std::string& text) {
    auto anim = document::AnimationDef::from_json(text);
    if (!anim) throw std::runtime_error("document does not load: " + anim.error().message);
    return Doc{std::move(anim).value()};
}

inline Doc load(std::string_view nodes, std::string_view roots = "[0]", std::string_view extra = "",
                double width = 1920, double height = 1080) {
    return load_doc(scene_doc(nodes, roots, extra, width, height));
}

// Reads a number expression from its document text.
inline values::Expr<double> number(std::string_view text) {
    json::Reader r(text);
    auto e = values::read_number(r);
    if (!e) throw std::runtime_error("expression does not read: " + e.error().message);
    return std::move(e).value();
}

// Evaluates a number expression at `frame` of the document.
inline base::Result<double> eval_number(const Doc& doc, std::string_view text, uint32_t frame = 0) {
    const values::Expr<double> e = number(text);
    eval::EvalCtx ctx = doc.ctx(frame);
    return eval::eval(e, ctx);
}

// The message of a failed result, or "ok".
template <class T>
std::string message(const base::Result<T>& r) {
    return r ? std::string("ok") : r.error().message;
}

// Keeps the keyframe trace lines (target engine::avalue) logged while it lives. Logging has one
// subscriber per process, which is never freed: it is installed once, on first use, and keeps
// lines only while a capture is open.
class ScopedLogCapture {
public:
    ScopedLogCapture() {
        static Lines* const shared = install();
        lines_ = shared;
        std::lock_guard lock(lines_->mutex);
        lines_->lines.clear();
        lines_->open = true;
    }
    ~ScopedLogCapture() {
        std::lock_guard lock(lines_->mutex);
        lines_->open = false;
        lines_->lines.clear();
    }
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    std::vector<std::string> take() {
        std::lock_guard lock(lines_->mutex);
        return std::exchange(lines_->lines, {});
    }

private:
    struct Lines {
        std::mutex mutex;
        bool open = false;
        std::vector<std::string> lines;
    };
    static Lines* install() {
        auto* lines = new Lines;  // lives as long as the subscriber
        base::log::Config cfg;
        cfg.filter = *base::log::Filter::parse("off,engine::avalue=trace");
        cfg.color = false;
        cfg.sink = [lines](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            if (lines->open) lines->lines.emplace_back(line);
        };
        base::log::install(std::move(cfg));
        return lines;
    }
    Lines* lines_;
};

// Runs `fn` on a new thread whose stack is `stack_bytes` large and waits for it. The sizes are
// chosen for optimised frames; AddressSanitizer's redzones make every frame several times larger.
inline void run_with_stack(std::size_t stack_bytes, std::function<void()> fn) {
#if defined(__SANITIZE_ADDRESS__)
    stack_bytes *= 4;
#endif
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    auto body = [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &fn) != 0) throw std::runtime_error("pthread_create failed");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// A chain of `depth` groups, each the only child of the one before, node 0 the root; the last
// holds a rect of 10 × 10. Every size and position is automatic.
inline std::string nested_groups(uint32_t depth) {
    std::string nodes = "[";
    for (uint32_t i = 0; i < depth; ++i)
        nodes += fmt::format(R"({{"kind": "group", "layout": ["center"], "children": [{}]}},)", i + 1);
    nodes += R"({"kind": "rect", "w": 10, "h": 10}])";
    return nodes;
}

}  // namespace engine::test
