#pragma once
// The editor service: set-up and the serving loop.

#include <cstdint>
#include <filesystem>
#include <string>

#include "server/config/project_config.h"
#include "server/service/route.h"

namespace server::service {

// Sets the service up in the current directory (the project) and serves on 127.0.0.1:`port`
// until the process ends. Start-up failures print an "error: …" line and exit with status 1.
// `directory` is the project as named on the command line, for the first log line only;
// `routes` is the API's route table, which lives as long as the process.
[[noreturn]] void start_service(const std::filesystem::path& directory, uint16_t port, const std::string& token,
                                config::ProjectConfig config, const std::vector<Route>& routes);

// The start-up banner on standard output: the logo and the access link with the token.
void print_banner(uint16_t port, const std::string& token);

// "http://127.0.0.1:{port}/"
std::string local_address(uint16_t port);

}  // namespace server::service
