#pragma once
// Blocking work from a request handler: see server/runtime/blocking.h.
//
//   auto job = [p] { return read_it(p); };
//   std::string text = co_await run_blocking(std::move(job));

#include "server/runtime/blocking.h"

namespace server::service {

using runtime::run_blocking;

}  // namespace server::service
