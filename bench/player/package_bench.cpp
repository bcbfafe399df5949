// Package writing and opening beside the system's zip and unzip on the same files.
//
// Writing: 10 documents naming 40 images of 5 MB (200 MB; half random bytes like already
// compressed PNG/JPEG data, half compressible), against `zip -q -6 -r` of the same directory.
// Opening: a package of 50 images (1 MB each, same mix), against `unzip -q -o` of it.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/temp_dir.h"
#include "player/create/create_package.h"
#include "player/open/load_package.h"

namespace {

namespace fs = std::filesystem;

// Even seeds give full random bytes and odd seeds the masked ones. Callers pass the image number,
// so half of any even-sized set is compressible and each image has its own content.
std::string image_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    const bool random = seed % 2 == 0;
    for (std::size_t i = 0; i < size; i += 4) {
        uint32_t v = rng();
        if (!random) v &= 0x0f0f0f0f;  // low entropy: compresses to roughly half
        // Writes the word's low byte first and stops at the end of the buffer, so sizes that are
        // not a multiple of 4 work: with size 6 the second word supplies two bytes.
        for (std::size_t k = 0; k < 4 && i + k < size; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
    }
    return out;
}

// ofstream does not create directories, so the parents are made first.
void write(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

// A project directory with `docs` documents naming `images` images of `size` bytes between them.
struct Project {
    base::TempDir dir = std::move(base::TempDir::create("velloran-pkgbench-").value());
    std::vector<fs::path> docs;

    Project(int doc_count, int image_count, std::size_t size) {
        for (int i = 0; i < image_count; ++i)
            write(dir.path() / fmt::format("project/images/img{}.png", i), image_bytes(size, static_cast<unsigned>(i)));
        for (int d = 0; d < doc_count; ++d) {
            std::string nodes, children;
            int n = 0;  // node ids run 0..n-1
            // Image i goes to document i % doc_count, and to no other. With 10 documents and 40
            // images, document 3 names images 3, 13, 23 and 33, which become its nodes 0 to 3.
            for (int i = d; i < image_count; i += doc_count, ++n) {
                if (n) {
                    nodes += ',';
                    children += ',';
                }
                // The name is relative to the project directory, not to `scenes` where the
                // document lies, which is why the callers of create_package change into the
                // project first.
                nodes += fmt::format(R"({{"kind":"image","file":"images/img{}.png","w":4,"h":4}})", i);
                children += std::to_string(n);
            }
            const fs::path doc = dir.path() / fmt::format("project/scenes/d{}.json", d);
            write(doc, fmt::format(R"({{"scenes":[{{"name":"s","width":64,"height":36,"background":"#000000","frames":10,"children":[{}],"nodes":[{}]}}]}})",
                                   children, nodes));
            docs.push_back(doc);
        }
    }
    fs::path project() const { return dir.path() / "project"; }
};

// Returns the shell's status; callers treat anything but 0 as failure.
int run(const std::string& command) { return std::system(command.c_str()); }

void BM_CreatePackage(benchmark::State& state) {
    Project p(10, 40, 5 << 20);
    const fs::path previous = fs::current_path();
    // The current directory belongs to the whole process, so it is put back after the loop, before
    // `p` goes out of scope and takes its temporary directory with it.
    fs::current_path(p.project());
    for (auto _ : state) {
        const auto status = player::create::create_package(p.docs, 30, p.dir.path() / "out.vlpkg");
        if (!status.ok()) state.SkipWithError(status.error().message.c_str());
    }
    // 200 << 20 is the 40 images at 5 << 20 bytes each; the small documents are left out. It has
    // to follow the numbers given to Project above, as does the same figure in BM_ZipCommand.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
    fs::current_path(previous);
}

void BM_ZipCommand(benchmark::State& state) {
    Project p(10, 40, 5 << 20);
    // zip updates an archive that already exists, so the old one is removed to make each iteration
    // start from nothing. The archive is written beside the project directory, outside the tree
    // being packed.
    const std::string command =
        fmt::format("cd '{}' && rm -f ../out.zip && zip -q -6 -r ../out.zip scenes images", p.project().string());
    for (auto _ : state)
        if (run(command) != 0) state.SkipWithError("zip failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (200 << 20));
}

struct Package {
    // Members are initialised in declaration order, and `file` is built from project.dir, so
    // `project` has to stay first.
    Project project{1, 50, 1 << 20};
    fs::path file = project.dir.path() / "open.vlpkg";
    Package() {
        const fs::path previous = fs::current_path();
        fs::current_path(project.project());
        // A constructor has no benchmark state to report an error to, so a failed package ends the
        // process.
        if (!player::create::create_package(project.docs, 30, file).ok()) std::abort();
        fs::current_path(previous);
    }
};

void BM_OpenPackage(benchmark::State& state) {
    Package pkg;
    for (auto _ : state) {
        auto loaded = player::open::load_package(pkg.file);
        if (!loaded.ok()) state.SkipWithError(loaded.error().message.c_str());
    }
}

void BM_UnzipCommand(benchmark::State& state) {
    Package pkg;
    // {0} and {1} are fmt positions, the first used twice. The old output is removed within the
    // timed command, so each unzip writes new files; -o keeps it from stopping to ask.
    const std::string command = fmt::format("rm -rf '{0}/unzipped' && unzip -q -o '{1}' -d '{0}/unzipped'",
                                            pkg.project.dir.path().string(), pkg.file.string());
    for (auto _ : state)
        if (run(command) != 0) state.SkipWithError("unzip failed");
}

}  // namespace

BENCHMARK(BM_CreatePackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Wall time is what counts, because the work happens in a child process whose CPU time is not this
// one's. The fixed iteration count also avoids repeated calls to find one, each of which would
// write the 200 MB again.
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_OpenPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_UnzipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
