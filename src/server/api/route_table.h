#pragma once
// The editor service's route table: the service's own routes and the exports', in registration
// order. It sits above both folders, so that neither needs to know the other.

#include <vector>

#include "server/service/route.h"

namespace server::api {

const std::vector<service::Route>& route_table();

}  // namespace server::api
