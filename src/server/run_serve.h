#pragma once
// `open DIRECTORY`: the start-up of the editor service for one project.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace server {

// An access token: 32 characters drawn uniformly from A-Z, a-z and 0-9 with the operating
// system's secure random source.
std::string random_token();

// Checks the project (velloran.toml present and loadable), applies its fonts, enters the
// directory, chooses the token and starts the service. Every start-up failure prints an
// "error: …" line and ends the process with status 1; it does not return while serving.
void run_serve(const std::filesystem::path& directory, uint16_t port, std::optional<std::string> token);

}  // namespace server
