/*
 * Makes a uniquely named directory and ties its lifetime to a move-only guard. An empty path_
 * marks a guard that owns nothing: moving from it, keep() and remove() leave it so, and remove()
 * tests it first, so a second removal does nothing.
 */
#include "base/temp_dir.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/os_error.h"

namespace base {

std::filesystem::path system_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    return (dir && *dir) ? std::filesystem::path(dir) : std::filesystem::path("/tmp");
}

Result<TempDir> TempDir::create(std::string_view prefix) {
    std::string tmpl = system_temp_dir().native();
    if (!tmpl.empty() && tmpl.back() != '/') tmpl += '/';
    tmpl.append(prefix);
    // mkdtemp needs these six X's at the end and overwrites them in place, so tmpl holds the real
    // name afterwards.
    tmpl += "XXXXXX";
    // mkdtemp creates the directory exclusively with mode 0700, retrying other names itself.
    int err = 0;
    InterruptUndo undo = InterruptUndo::remove([&] {
        if (::mkdtemp(tmpl.data())) return std::filesystem::path(tmpl);
        err = errno;
        return std::filesystem::path();
    });
    if (err) return Error(os_error_text(err));
    return TempDir(std::filesystem::path(std::move(tmpl)), std::move(undo));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)), undo_(std::move(other.undo_)) {
    // A moved-from path has an unspecified value; left uncleared, other's destructor could delete
    // the directory now owned here.
    other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        // Must come before path_ is overwritten, or the directory held so far would stay on disk
        // without an owner.
        remove();
        path_ = std::move(other.path_);
        undo_ = std::move(other.undo_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
    undo_.release();
}

void TempDir::keep() {
    path_.clear();
    undo_.release();
}

}  // namespace base
