/*
 * Lays out a new project on disk from a template compiled into the program. Directories come
 * first, then the template files in table order, with each file operation run on the runtime's
 * blocking pool while the caller waits for its result. The runtime must therefore be current
 * before run_init is called. A file that already exists only earns a warning, so a second run
 * fills in what is absent, while any other failure ends the process and leaves what was created so
 * far.
 */
#include "server/run_init.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "server/ansi/ansi.h"
#include "server/runtime/runtime.h"
#include "base/files.h"
#include "base/os_error.h"
#include "server/sys/process.h"

namespace server {

namespace {

// Paths are relative to the project directory, and a path with a directory part needs that
// directory in kSubdirectories. The views refer to string literals, so the span from
// project_template() stays valid for the whole run.
constexpr TemplateFile kTemplate[] = {
    {"velloran.toml",
     "fps = 24\n"
     "\n"
     "# Prologue is automatically included into any scene file\n"
     "prologue = \"prologue.py\"\n"},
    {"prologue.py",
     "from velloran import *\n"
     "\n"
     "set_default_scene(width=300, height=200, background=\"white\")\n"
     "\n"
     "# Uncomment to set a project-wide default font for every Text node:\n"
     "# set_default_font(\"Inter\", 28, fill=\"black\")\n"
     "\n"
     "# Uncomment to set a project-wide default language/theme for every code() block:\n"
     "# set_default_code(\"python\", theme=\"base16-ocean.dark\")\n"},
    {"scenes/scene1.vlpy",
     "with Scene():\n"
     "    stext(\"Hello world!\").fade_out()\n"},
    {"sequences/sequence1.vlsq",
     "{\n"
     "  \"scene_files\": [\n"
     "    \"scenes/scene1.vlpy\"\n"
     "  ]\n"
     "}\n"},
};

// Made before the files, since write_new_file creates no parents: without "scenes", opening
// scenes/scene1.vlpy would fail.
constexpr std::string_view kSubdirectories[] = {"scenes", "sequences"};

// Each message is flushed at once so that standard output and standard error keep their
// order when they share one destination.
template <class... A>
void out(fmt::format_string<A...> f, A&&... args) {
    fmt::print(stdout, f, std::forward<A>(args)...);
    std::fflush(stdout);
}
template <class... A>
void err(fmt::format_string<A...> f, A&&... args) {
    fmt::print(stderr, f, std::forward<A>(args)...);
    std::fflush(stderr);
}

enum class WriteOutcome { Created, Exists, Failed };

// Creates the file exclusively (an existing path of any kind, a dangling link included, is
// left alone) and writes the whole content.
WriteOutcome write_new_file(const std::string& path, std::string_view content, int& error) {
    // O_EXCL makes the existence check and the creation one step, so a file that appears in
    // between is not overwritten. The process umask narrows the 0666 mode.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        // `error` is set for Exists and Failed alike; on Created it keeps the caller's value.
        error = errno;
        return error == EEXIST ? WriteOutcome::Exists : WriteOutcome::Failed;
    }
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            // Interrupted by a signal before any byte was written, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            error = errno;
            ::close(fd);
            return WriteOutcome::Failed;
        }
        // A write may take fewer bytes than asked: if 100 of 250 went out, the next round starts
        // at offset 100 with 150 left.
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so that counts as a failure too.
    // EINTR does not, because all the content has been accepted by then.
    if (::close(fd) != 0 && errno != EINTR) {
        error = errno;
        return WriteOutcome::Failed;
    }
    return WriteOutcome::Created;
}

void make_directory(const std::filesystem::path& dir) {
    int e = runtime::current().run_blocking([&] { return base::create_dir_all(dir.native()); });
    if (e == 0) return;
    err("  {}{}error:{} failed to create directory {}: {}\n", ansi::bright_red, ansi::bold, ansi::reset,
        base::display(dir), base::os_error_text(e));
    sys::exit_process(1);
}

}  // namespace

std::span<const TemplateFile> project_template() { return kTemplate; }

void run_init(const std::filesystem::path& directory) {
    out("\n{}{}\n", ansi::logo_first_line, ansi::logo_second_line);

    make_directory(directory);
    for (std::string_view sub : kSubdirectories) make_directory(base::join(directory, sub));

    for (const TemplateFile& file : kTemplate) {
        std::filesystem::path path = base::join(directory, file.path);
        // Filled in by the pool thread through the reference and read only after run_blocking has
        // handed back the outcome.
        int error = 0;
        WriteOutcome outcome =
            runtime::current().run_blocking([&] { return write_new_file(path.native(), file.content, error); });
        switch (outcome) {
            case WriteOutcome::Created:
                out("  {}created{} {}\n", ansi::bright_green, ansi::reset, base::display(path));
                break;
            case WriteOutcome::Exists:
                err("  {}{}warning:{} {} already exists, skipping\n", ansi::bright_yellow, ansi::bold, ansi::reset,
                    base::display(path));
                break;
            case WriteOutcome::Failed:
                err("  {}{}error:{} failed to create {}: {}\n", ansi::bright_red, ansi::bold, ansi::reset,
                    base::display(path), base::os_error_text(error));
                sys::exit_process(1);
        }
    }

    std::string dir = base::display(directory);
    out("\n  {0}{1}initialized{2} project in {0}{3}{2}\n", ansi::bold, ansi::bright_green, ansi::reset, dir);
    out("\n  open your project with:\n\n     {}velloran open {}{}\n", ansi::bold, dir, ansi::reset);
    out("\n");
}

}  // namespace server
