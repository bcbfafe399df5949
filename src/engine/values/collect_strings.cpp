/*
 * Gathers text constants by visiting an expression's form and following keyframe values down into
 * one shared set.
 */
#include "engine/values/collect_strings.h"

#include "base/overloaded.h"

namespace engine::values {

void collect_strings(const Expr<Text>& e, TextSet& set) {
    std::visit(base::overloaded{
                   [&](const Const<Text>& c) { set.insert(c.value); },
                   [&](const avalue::AnimatedValue<Text>& av) {
                       // A keyframe's value is itself an expression, hence the recursion; get_if
                       // yields null for a hold.
                       for (const auto& entry : av.values)
                           if (const auto* kf = std::get_if<avalue::KeyFrame<Text>>(&entry.value))
                               collect_strings(kf->value, set);
                   },
               },
               e.form);
}

}  // namespace engine::values
