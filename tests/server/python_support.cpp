#include "server/python_support.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace server::testing {

namespace {
const std::string kStandinDir = VL_TEST_DATA_DIR "/python";
}

std::vector<std::pair<std::string, std::string>> python_standin_env(const std::filesystem::path& log) {
    std::vector<std::pair<std::string, std::string>> env = {{"PYTHONPATH", kStandinDir},
                                                            {"PYTHONDONTWRITEBYTECODE", "1"}};
    if (!log.empty()) env.emplace_back("VELLORAN_STANDIN_LOG", log.string());
    return env;
}

void use_python_standin(const std::filesystem::path& log) {
    for (const auto& [name, value] : python_standin_env(log)) ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<StandinRun> read_standin_log(const std::filesystem::path& log) {
    std::vector<StandinRun> runs;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        StandinRun run;
        std::string pid, pgid, argv;
        std::getline(fields, pid, '\t');
        std::getline(fields, pgid, '\t');
        std::getline(fields, run.cwd, '\t');
        // The rest of the line, tabs included, is the command line; its arguments are split at
        // \x1f below.
        std::getline(fields, argv);
        // stoi throws on an empty or non-numeric field, so a malformed line is not passed over.
        run.pid = std::stoi(pid);
        run.pgid = std::stoi(pgid);
        std::istringstream args(argv);
        for (std::string a; std::getline(args, a, '\x1f');) run.argv.push_back(a);
        runs.push_back(std::move(run));
    }
    return runs;
}

// Keeps only the pointer, so `name` must outlive the object, as a literal does.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv can overwrite it. An unset variable stays distinct from an empty one,
    // so the destructor knows to unset it.
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_, old_->c_str(), 1);
    } else {
        ::unsetenv(name_);
    }
}

}  // namespace server::testing
