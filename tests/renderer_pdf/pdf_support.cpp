/*
 * Lets tests inspect a finished PDF through the Poppler command-line tools instead of the
 * renderer's own code. Bytes are written to a scratch directory, a tool runs on that file through
 * the shell, and its text or image output is parsed into small structs. A tool that fails or an
 * unreadable image is recorded as a test failure without stopping the test, so callers still get a
 * result, possibly empty.
 */
#include "pdf_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace renderer_pdf::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() : dir_(std::move(base::TempDir::create("velloran-pdf-test-").value())) {}

fs::path ScratchDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    fs::path p = path() / name;
    // Binary mode keeps the bytes unchanged. The stream closes when the function returns, so the
    // file is flushed before a tool opens it.
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
}

fs::path ScratchDir::write(const std::string& name, const std::string& text) const {
    return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run: " << command;
        return out;
    }
    // Reads to end of file before pclose, so a child with much output can't block on a full pipe.
    // Only standard output is captured.
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    int status = pclose(pipe);
    if (status != 0) ADD_FAILURE() << "`" << command << "` exited with " << status << ":\n" << out;
    return out;
}

namespace {
// Single quotes stop the shell from splitting a path at spaces.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
}  // namespace

std::vector<PageSize> page_sizes(const fs::path& pdf) {
    // "Page    2 size: 200 x 100 pts"
    std::istringstream lines(run_command("pdfinfo -f 1 -l 100000 " + quoted(pdf) + " 2>/dev/null"));
    std::vector<PageSize> sizes;
    std::string line;
    while (std::getline(lines, line)) {
        int page = 0;
        double w = 0, h = 0;
        // A space in the format matches any run of blanks, including the padding before the page
        // number. Other lines, such as "Pages: 2", stop at the first number and are skipped.
        if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf", &page, &w, &h) == 3) sizes.push_back({w, h});
    }
    return sizes;
}

RgbImage read_pnm(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Eats exactly the one whitespace byte that ends the header. Skipping more could swallow
    // pixels whose value happens to be 10 or 32.
    in.get();
    RgbImage img;
    if ((magic != "P6" && magic != "P5") || max != 255) {
        ADD_FAILURE() << file << " is not an 8-bit PPM or PGM";
        return img;
    }
    img.width = w;
    img.height = h;
    size_t channels = magic == "P6" ? 3 : 1;
    std::vector<uint8_t> raw(size_t(w) * h * channels);
    in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
    if (channels == 3) {
        img.rgb = std::move(raw);
    } else {
        img.rgb.reserve(raw.size() * 3);
        // Repeats each grey value so that both formats end up as RGB: 10, 200 becomes 10, 10, 10,
        // 200, 200, 200.
        for (uint8_t v : raw) img.rgb.insert(img.rgb.end(), {v, v, v});
    }
    return img;
}

RgbImage rasterize(const fs::path& pdf, int page, int dpi) {
    // Page and resolution are part of the name, so different renderings of one PDF don't overwrite
    // each other. With -singlefile the tool adds only the extension: page 2 at 144 dpi gives
    // page-2-144.ppm.
    fs::path out = pdf.parent_path() / ("page-" + std::to_string(page) + "-" + std::to_string(dpi));
    run_command("pdftoppm -r " + std::to_string(dpi) + " -f " + std::to_string(page) + " -l " + std::to_string(page) +
                " -singlefile " + quoted(pdf) + " " + quoted(out));
    return read_pnm(out.string() + ".ppm");
}

std::vector<ImageRow> list_images(const fs::path& pdf) {
    // page num type width height color comp bpc enc interp object ID …
    std::istringstream lines(run_command("pdfimages -list " + quoted(pdf)));
    std::vector<ImageRow> rows;
    std::string line;
    while (std::getline(lines, line)) {
        ImageRow r;
        int num = 0;
        char type[32] = {0}, color[32], enc[32], interp[32];
        int comp = 0, bpc = 0, gen = 0;
        // Requiring all 12 fields drops the heading and the dashed rule, which fail at the first
        // number. The width of 31 leaves room for the terminator in the 32-byte buffers.
        if (std::sscanf(line.c_str(), "%d %d %31s %d %d %31s %d %d %31s %31s %d %d", &r.page, &num, type, &r.width,
                        &r.height, color, &comp, &bpc, enc, interp, &r.object, &gen) == 12) {
            r.type = type;
            rows.push_back(r);
        }
    }
    return rows;
}

::testing::AssertionResult rgb_near(const RgbImage& img, int x, int y, int r, int g, int b, int tol) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) {
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") outside " << img.width << "x" << img.height;
    }
    RgbImage::Rgb p = img.at(x, y);
    // The tolerance applies to each channel separately and is inclusive: wanting 143 with a
    // tolerance of 3 accepts 140 to 146.
    if (std::abs(p.r - r) > tol || std::abs(p.g - g) > tol || std::abs(p.b - b) > tol) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << p.r << ", " << p.g << ", "
                                             << p.b << "), want (" << r << ", " << g << ", " << b << ") ±" << tol;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace renderer_pdf::test
