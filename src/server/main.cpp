#include "server/main.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/fault.h"
#include "base/files.h"
#include "base/log.h"
#include "base/os_error.h"
#include "base/overloaded.h"
#include "renderer_core/resources/resources.h"
#include "server/cli/args.h"
#include "server/play.h"
#include "server/render_drivers.h"
#include "server/run_init.h"
#include "server/run_serve.h"
#include "server/runtime/runtime.h"
#include "server/sys/process.h"
#include "server/sys/svg_judge_pool.h"
#include "server/sys/svg_judge_launcher.h"

namespace server {

namespace {

void dispatch(const cli::Cmd& cmd) {
    std::visit(base::overloaded{
                   [](const cli::Open& c) { run_serve(c.directory, c.port, c.token); },
                   [](const cli::RenderPng& c) { run_render_png(c); },
                   [](const cli::RenderVideo& c) { run_render_video(c); },
                   [](const cli::RenderPdf& c) { run_render_pdf(c); },
                   [](const cli::Init& c) { run_init(c.directory); },
                   [](const cli::Play& c) {
                       base::Status played = play_package(c.package, c.lookahead, c.lookback, c.twin_view);
                       if (!played.ok()) sys::fail(played.error().message);
                   },
               },
               cmd);
}

// Whether the command is a batch render whose document names an SVG file (a hint: a document
// that cannot be read here, or larger than this, does not).
bool document_names_svg(int argc, char** argv) {
    constexpr std::uint64_t kPeekBytes = std::uint64_t(1) << 20;
    auto parsed = cli::Args::try_parse(std::vector<std::string>(argv, argv + argc));
    const cli::Args* args = std::get_if<cli::Args>(&parsed);
    if (!args) return false;
    const cli::Path* doc = std::visit(base::overloaded{
                                          [](const cli::RenderPng& c) { return &c.json_path; },
                                          [](const cli::RenderVideo& c) { return &c.json_path; },
                                          [](const cli::RenderPdf& c) { return &c.json_path; },
                                          [](const auto&) -> const cli::Path* { return nullptr; },
                                      },
                                      args->cmd);
    if (!doc) return false;
    base::Result<std::string> text = base::read_regular_file(*doc, kPeekBytes);
    return text && sys::may_name_svg(*text);
}

// Runs on the main thread from start to end of the chosen subcommand.
void main_task(int argc, char** argv, bool draws_svg) {
    base::log::install_from_env();
    sys::install_svg_judge();
    // The judge's processes start now, overlapping the resources' set-up.
    if (draws_svg) sys::start_svg_judge_early();
    // Before parsing, so help and argument errors pay for it too.
    renderer_core::Resources::init();
    cli::Args args = cli::Args::parse(argc, argv);
    dispatch(args.cmd);
}

}  // namespace

int main(int argc, char** argv) {
    // The SVG judge's workers and their launcher are this executable too, and run nothing else.
    if (argc == 2 && argv[1] == sys::kSvgJudgeWorkerArg) sys::exit_process(sys::run_svg_judge_worker());
    if (argc == 3 && argv[1] == sys::kSvgJudgeLauncherArg) sys::exit_process(sys::run_svg_judge_launcher(argv[2]));
    // A batch command that will draw SVG forks the judge's launcher while this process has its one
    // thread: a fork costs a few milliseconds, a start of the launcher some 50.
    const bool draws_svg = document_names_svg(argc, argv);
    if (draws_svg) sys::fork_svg_judge_launcher();

    // A closed pipe or socket must show up as a write error, not kill the process silently.
    // Ignored signals survive exec: child processes must restore SIGPIPE's default.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<runtime::Runtime> rt;
    try {
        rt = std::make_unique<runtime::Runtime>();
    } catch (const std::exception& e) {
        fmt::print(stderr, "Failed building the Runtime: {}\n", e.what());
        sys::exit_process(1);
    }
    runtime::set_current(rt.get());
    try {
        main_task(argc, argv, draws_svg);
    } catch (const std::bad_alloc&) {
        sys::fail("out of memory");  // a limit the user can change, not a fault of ours
    } catch (const std::system_error& e) {
        // A thread that could not start meets a limit too.
        if (e.code() == std::errc::resource_unavailable_try_again)
            sys::fail("failed to start a thread: " + base::os_error_text(EAGAIN));
        base::fault(e.what());
    } catch (const std::exception& e) {
        base::fault(e.what());  // nothing recovers from an exception that reaches the main task
    }
    runtime::set_current(nullptr);
    rt->shutdown();
    sys::end_svg_judge();
    return 0;
}

}  // namespace server
