#pragma once
// Exceptions at the edge of a unit of work (a frame, a page, an export), as error values.
//
// A failed allocation deep inside rendering must fail the unit that ran out, with a message
// that says which, instead of ending the process.

#include <exception>
#include <new>
#include <string>

#include "base/memory_reserve.h"
#include "base/result.h"

namespace base {

// Runs `f` (which returns a Result) and returns its result; an exception becomes the error
// "out of memory {what()}" for a failed allocation (e.g. "out of memory rendering frame 12"),
// "{what()} failed: {text}" for any other. `what` is only called on failure, so naming the work
// costs nothing when it succeeds. An allocation that failed while `f` ran fails it as out of
// memory even when the memory reserve let it succeed on its second try.
template <class Describe, class F>
auto catch_failures(const Describe& what, F&& f) -> decltype(f()) {
    const AllocationWatch watch;
    try {
        auto result = f();
        if (watch.failed()) return Error("out of memory " + std::string(what()));
        return result;
    } catch (const std::bad_alloc&) {
        return Error("out of memory " + std::string(what()));
    } catch (const std::exception& e) {
        return Error(std::string(what()) + " failed: " + e.what());
    }
}

}  // namespace base
