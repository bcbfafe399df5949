/*
 * Brings up the editor service for one project and makes the access token when none is given. The
 * order in run_serve matters: the configuration is found and loaded while a relative project path
 * still resolves, fonts are applied next, and only then does the process change directory. The
 * configuration is moved into the service last, after its font settings have been read.
 */
#include "server/run_serve.h"

#include <cerrno>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "base/fault.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "server/api/route_table.h"
#include "server/config/project_config.h"
#include "server/fonts.h"
#include "server/service/start_service.h"
#include "server/sys/process.h"

namespace server {

namespace {

// getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
// until the buffer is full; any other error is fatal.
void fill_random(unsigned char* buf, size_t len) {
    while (len > 0) {
        ssize_t n = ::getrandom(buf, len, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            base::fault("getrandom failed: " + base::os_error_text(errno));
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
}

}  // namespace

std::string random_token() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes at or above 248 (= 4 * 62) are rejected so that every character is equally likely.
    constexpr unsigned limit = 4 * alphabet.size();
    std::string token;
    unsigned char buf[64];
    while (token.size() < 32) {
        fill_random(buf, sizeof buf);
        for (unsigned char b : buf) {
            if (b >= limit) continue;
            // With 62 characters, byte 64 gives index 2, a 'C', as do 2, 126 and 188: four bytes
            // below 248 for each character.
            token += alphabet[b % alphabet.size()];
            if (token.size() == 32) break;
        }
    }
    return token;
}

void run_serve(const std::filesystem::path& directory, uint16_t port, std::optional<std::string> token) {
    const std::string shown = base::display(directory);
    const std::filesystem::path config_path = base::join(directory, "velloran.toml");
    struct stat st {};
    // Checked apart from loading so that a directory without a project gets the hint to run init,
    // not a load error.
    if (::stat(config_path.c_str(), &st) != 0)
        sys::fail(fmt::format("{} does not contain velloran.toml — run `velloran init {}` first", shown, shown));

    auto loaded = config::ProjectConfig::load(config_path);
    if (!loaded.ok()) sys::fail(fmt::format("failed to load velloran.toml: {}", loaded.error().message));
    config::ProjectConfig config = std::move(loaded).value();

    // Before the change of directory: relative font directories name places seen from where
    // the command was started.
    load_font_directories({config.font_directories.begin(), config.font_directories.end()});
    set_font_aliases(config.font_aliases);

    if (::chdir(directory.c_str()) != 0)
        sys::fail(fmt::format("could not enter directory {}: {}", shown, base::os_error_text(errno)));

    VL_INFO("server", "serving project", {"directory", shown});

    // A given token is used as it stands, with no check of length or characters.
    std::string chosen = token ? std::move(*token) : random_token();
    service::start_service(directory, port, chosen, std::move(config), api::route_table());
}

}  // namespace server
