#pragma once
// Test support for the PDF renderer: documents written to a scratch directory and inspected with
// poppler's command-line tools (pdfinfo, pdftoppm, pdfimages, pdffonts).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/temp_dir.h"
#include "renderer_core/scene/scene.h"

namespace renderer_pdf::test {

namespace scene = renderer_core::scene;
using renderer_core::color::Color;

// A directory of its own under the system temporary directory, removed with its contents.
class ScratchDir {
public:
    ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return dir_.path(); }
    // Writes `bytes` to `name` in the directory and returns the file's path.
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const;
    std::filesystem::path write(const std::string& name, const std::string& text) const;

private:
    base::TempDir dir_;
};

// The standard output of a shell command; fails the test when it cannot run or exits non-zero.
std::string run_command(const std::string& command);

struct PageSize {
    double width = 0, height = 0;
};
// Every page's size as pdfinfo reports it.
std::vector<PageSize> page_sizes(const std::filesystem::path& pdf);

// An RGB image: rows top to bottom, three bytes a pixel.
struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    struct Rgb {
        int r = 0, g = 0, b = 0;
    };
    Rgb at(int x, int y) const {
        size_t i = (size_t(y) * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};
// Reads a binary PPM (P6) or PGM (P5, as grey RGB) file.
RgbImage read_pnm(const std::filesystem::path& file);
// One page rasterised by pdftoppm at `dpi` (72: one point is one pixel).
RgbImage rasterize(const std::filesystem::path& pdf, int page = 1, int dpi = 72);

// One row of `pdfimages -list`.
struct ImageRow {
    int page = 0;
    std::string type;  // "image", "smask", …
    int width = 0, height = 0;
    int object = 0;    // the image's object number
};
std::vector<ImageRow> list_images(const std::filesystem::path& pdf);

// Whether a pixel is within `tol` of (r, g, b) in every channel, with a readable failure.
::testing::AssertionResult rgb_near(const RgbImage& img, int x, int y, int r, int g, int b, int tol = 2);

}  // namespace renderer_pdf::test
