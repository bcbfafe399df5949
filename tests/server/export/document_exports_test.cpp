// The sequence PDF export run to its answer, with scripts that stand for the generator.

#include "server/export/document_exports.h"

#include <gtest/gtest.h>

#include "server/export/docs_support.h"
#include "server/export/project_support.h"

namespace server::exports {
namespace {

namespace fs = std::filesystem;
using server::testing::animation_json;
using server::testing::ProjectDir;
using server::testing::read_file;
using server::testing::write_file;

// Scripts name their document: "doc:{frames}" writes a one-scene document of that length with
// cue 1, "fail" fails as a generator exiting with 2 would, "empty" writes a document without
// scenes.
struct FakeGenerator {
    // One entry per call, such as "doc:3@1>scene_0.json": script, fps and the output's file name
    // without its directory, which differs between exports.
    std::vector<std::string> runs;

    // The returned callable holds a pointer to this object, so the generator has to outlive the
    // export that uses it.
    SceneRunner runner() {
        return [this](const std::string& script, uint32_t fps, const fs::path& output) -> base::Status {
            // Recorded before the outcome is decided, so that a failing script counts as a run as
            // well.
            runs.push_back(script + "@" + std::to_string(fps) + ">" + output.filename().native());
            if (script == "fail") return base::Error("python3 exited with code Some(2): boom");
            if (script == "empty") {
                write_file(output, R"({"version": 1, "scenes": []})");
                return {};
            }
            // Skips the four characters of "doc:" and reads the rest as the frame count, so
            // "doc:5" gives five frames.
            write_file(output, animation_json({{.frames = uint32_t(std::stoul(script.substr(4))), .cues = {1}}}));
            return {};
        };
    }
};

ExportPdfParams pdf(std::string filename, std::string seq = "seq.vlsq", uint32_t fps = 24,
                    FrameSelection selection = FrameSelection::CueFrames) {
    return {std::move(seq), std::move(filename), fps, selection};
}

TEST(DocumentExports, AnswerRecords) {
    EXPECT_EQ((ExportPdfResult{true, "exports/talk.pdf", std::nullopt}.to_json()),
              R"({"success":true,"path":"exports/talk.pdf"})");
    EXPECT_EQ((ExportPdfResult{false, std::nullopt, "Invalid \"name\""}.to_json()),
              R"({"success":false,"error":"Invalid \"name\""})");
    EXPECT_EQ(err("Sequence has no scene files").status, 400);
}

TEST(DocumentExports, FilenamesAreCheckedFirst) {
    ProjectDir project;
    FakeGenerator gen;
    write_file("seq.vlsq", R"({"scene_files": ["doc:3"]})");
    // Blanks around the name are trimmed. The extension is compared with its case, so deck.pdf
    // stays as it is while deck.PDF gets a second extension.
    const std::pair<std::string, std::string> accepted[] = {
        {"  talk  ", "exports/talk.pdf"},
        {"deck.pdf", "exports/deck.pdf"},
        {"deck.PDF", "exports/deck.PDF.pdf"},
    };
    for (const auto& [name, path] : accepted) {
        ExportAnswer answer = export_pdf(pdf(name), gen.runner());
        EXPECT_EQ(answer.status, 200) << name;
        EXPECT_EQ(answer.result.to_json(), R"({"success":true,"path":")" + path + "\"}");
        EXPECT_TRUE(read_file(path).starts_with("%PDF"));
    }
    // Forgets the runs of the accepted names, so that the check after the loop speaks for the
    // refused ones alone.
    gen.runs.clear();
    // The last name is built with an explicit length, since a plain literal would end at the NUL
    // and become the valid name "a".
    for (const std::string& name : std::vector<std::string>{"a/b", "x..y", "..", "../up", "a\\b", "", "   ", std::string("a\0b", 3)}) {
        // The sequence does not exist either. Getting the filename error shows that the name is
        // checked before the sequence is opened.
        ExportAnswer answer = export_pdf(pdf(name, "missing.vlsq"), gen.runner());
        EXPECT_EQ(answer.status, 400) << name;
        EXPECT_EQ(answer.result.to_json(), R"({"success":false,"error":"Invalid filename"})") << name;
    }
    EXPECT_TRUE(gen.runs.empty());
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(DocumentExports, SequenceFailures) {
    ProjectDir project;
    FakeGenerator gen;
    write_file("array.vlsq", R"(["doc:3"])");
    write_file("nokey.vlsq", R"({"scenes": []})");
    write_file("string.vlsq", R"({"scene_files": "doc:3"})");
    write_file("empty.vlsq", R"({"scene_files": []})");
    write_file("numbers.vlsq", R"({"scene_files": [1, null]})");
    write_file("broken.vlsq", R"({"scene_files": [)");
    // Two messages differ by one character: "scene_files" means the key is absent or no array,
    // "scene files" that the array holds no string. The last row has 12 characters, a NUL and an
    // x, 14 in all; a path cut at the NUL would open numbers.vlsq and give the other message.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.vlsq", "Failed to read sequence: No such file or directory (os error 2)"},
        {"array.vlsq", "Sequence has no scene_files"},
        {"nokey.vlsq", "Sequence has no scene_files"},
        {"string.vlsq", "Sequence has no scene_files"},
        {"empty.vlsq", "Sequence has no scene files"},
        {"numbers.vlsq", "Sequence has no scene files"},
        {"broken.vlsq", "Failed to parse sequence: "},
        {std::string("numbers.vlsq\0x", 14), "Failed to read sequence: "},
    };
    for (const auto& [seq, message] : cases) {
        ExportAnswer answer = export_pdf(pdf("out", seq), gen.runner());
        EXPECT_EQ(answer.status, 400) << seq;
        // Compares the start only, because the rows for broken JSON and for the NUL leave the
        // detail after the colon open.
        EXPECT_TRUE(answer.result.error.value_or("").starts_with(message)) << *answer.result.error;
    }
    EXPECT_TRUE(gen.runs.empty());
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(DocumentExports, RebuildsAndProductFailures) {
    ProjectDir project;
    FakeGenerator gen;
    write_file("mixed.vlsq", R"({"scene_files": ["doc:3", 7, "doc:5"]})");
    // The fps of 0 reaches the generator as 1. The 7 in the list is skipped without using up a
    // number, so doc:5 writes scene_1.json and not scene_2.json.
    ExportAnswer answer = export_pdf(pdf("mixed", "mixed.vlsq", 0), gen.runner());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(gen.runs, (std::vector<std::string>{"doc:3@1>scene_0.json", "doc:5@1>scene_1.json"}));
    // Kept to compare with after the failures below, which export under the same name.
    const std::string previous = read_file("exports/mixed.pdf");

    // A failing script stops the loop; a document the engine refuses fails the product step.
    gen.runs.clear();
    write_file("mixed.vlsq", R"({"scene_files": ["doc:3", "fail", "doc:5"]})");
    answer = export_pdf(pdf("mixed", "mixed.vlsq"), gen.runner());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(*answer.result.error, "Failed to process 'fail': python3 exited with code Some(2): boom");
    // Two runs, doc:3 and the failing one; doc:5 after it was not started.
    EXPECT_EQ(gen.runs.size(), 2u);

    write_file("mixed.vlsq", R"({"scene_files": ["doc:3", "empty"]})");
    answer = export_pdf(pdf("mixed", "mixed.vlsq"), gen.runner());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(*answer.result.error, "Failed to create PDF: animation must contain at least one scene");
    // The earlier export of that name is left byte for byte.
    EXPECT_EQ(read_file("exports/mixed.pdf"), previous);
    EXPECT_TRUE(project.leftovers().empty());

    // `exports` cannot be made.
    fs::remove_all("exports");
    write_file("exports", "");
    answer = export_pdf(pdf("mixed", "mixed.vlsq"), gen.runner());
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(*answer.result.error, "Failed to create exports dir: File exists (os error 17)");
    EXPECT_TRUE(project.leftovers().empty());
}

TEST(DocumentExports, PackageFailureKeepsTheEarlierPackage) {
    ProjectDir project;
    FakeGenerator gen;
    write_file("seq.vlsq", R"({"scene_files": ["doc:3", "doc:4"]})");
    ExportAnswer answer = export_player({"seq.vlsq", "deck", 0}, gen.runner());
    ASSERT_EQ(answer.status, 200) << answer.result.to_json();
    EXPECT_EQ(answer.result.to_json(), R"({"success":true,"path":"exports/deck.vlpkg"})");
    EXPECT_EQ(gen.runs, (std::vector<std::string>{"doc:3@1>scene_0.json", "doc:4@1>scene_1.json"}));
    const std::string previous = read_file("exports/deck.vlpkg");

    // The writer refuses a document without scenes after it has started the archive.
    write_file("seq.vlsq", R"({"scene_files": ["doc:3", "empty"]})");
    answer = export_player({"seq.vlsq", "deck.vlpkg", 24}, gen.runner());
    EXPECT_EQ(answer.status, 500);
    EXPECT_TRUE(answer.result.error->starts_with("Failed to create package: ")) << *answer.result.error;
    EXPECT_EQ(read_file("exports/deck.vlpkg"), previous);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator("exports")) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    // The failed archive stays beside the earlier package under its .partial name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"deck.vlpkg", "deck.vlpkg.partial"}));
    EXPECT_TRUE(project.leftovers().empty());
}

}  // namespace
}  // namespace server::exports
