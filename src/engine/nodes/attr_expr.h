#pragma once
// An optional node attribute: absent, or one expression. Absence is a state of its own, not a
// stored default: automatic sizes and positions, pivots and text-style inheritance depend on
// whether an attribute was given at all.
//
// The expression lives on the heap: a node holds up to some forty attributes of which a
// record usually sets a few, so an absent one costs a null pointer instead of a whole
// expression, which keeps nodes small and cheap to build and move.

#include <memory>
#include <utility>

#include "engine/basictypes/ids.h"
#include "engine/values/expr.h"
#include "renderer_core/scene/scene.h"

namespace engine::nodes {

// The vocabulary shared by node records and the node model.
using basictypes::FrameId;
using basictypes::NodeId;
using values::Color;
using values::Paint;
using SharedText = values::Text;
using TextAlign = renderer_core::scene::TextAlign;

template <class T>
class AttrExpr {
public:
    AttrExpr() = default;
    AttrExpr(values::Expr<T> e) : p_(std::make_unique<values::Expr<T>>(std::move(e))) {}
    AttrExpr(const AttrExpr& o) : p_(o.p_ ? std::make_unique<values::Expr<T>>(*o.p_) : nullptr) {}
    AttrExpr(AttrExpr&&) noexcept = default;
    AttrExpr& operator=(const AttrExpr& o) {
        if (this != &o) p_ = o.p_ ? std::make_unique<values::Expr<T>>(*o.p_) : nullptr;
        return *this;
    }
    AttrExpr& operator=(AttrExpr&&) noexcept = default;

    bool is_present() const { return p_ != nullptr; }
    explicit operator bool() const { return is_present(); }
    // The expression, or nullptr when absent. Its address is stable for the node's lifetime.
    const values::Expr<T>* get() const { return p_.get(); }
    const values::Expr<T>& operator*() const { return *p_; }
    const values::Expr<T>* operator->() const { return p_.get(); }

private:
    std::unique_ptr<values::Expr<T>> p_;
};

}  // namespace engine::nodes
