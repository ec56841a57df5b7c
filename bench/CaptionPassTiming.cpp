// The caption pass's own cost per file, apart from the model: rendering a PDF
// page or an SVG drawing into a temporary PNG (or, for a photograph, reading
// and decoding it as the runtime does before its model runs), embedding the
// caption with the system embedder and storing it with its chunk, full-text
// rows and vector. The model is a stand-in that only decodes the picture it
// is shown and replies at once.
// Target: <= 50 ms per image on one thread.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "Platform/Imaging/ImageDecoder.hpp"
#include "Platform/Imaging/PngEncoder.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnML/CaptionPass.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The progress callback in main divides by this number to tell which kind a finished file belongs
// to, so each kind must add exactly this many files.
constexpr int kFilesPerKind = 40;

// Owns a new directory for as long as the object lives. In main it is declared before the store,
// so it is destroyed after it and the database is closed by the time its folder is removed.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "quarn-bench-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's in place, so pattern holds the real path
        // only after this call.
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        // The overload that takes an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A photograph-like picture: smooth colour gradients with noise, so PNG
// cannot squeeze it much.
quarn::Bitmap photo(int width, int height, unsigned seed) {
    // A fixed seed gives the same noise on every run, so runs time the same pictures.
    std::mt19937 rng(seed);
    quarn::Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows follow one another at four bytes per pixel. Only the first three are written;
            // the fourth stays as the Bitmap constructor left it.
            auto* p = bitmap.rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // The mask wraps the sum instead of clamping it: at x = 1599 of 1600 the gradient
            // gives 254, and noise of 31 makes 285, stored as 29.
            p[0] = static_cast<std::uint8_t>((x * 255 / width + rng() % 32) & 0xFF);
            p[1] = static_cast<std::uint8_t>((y * 255 / height + rng() % 32) & 0xFF);
            p[2] = static_cast<std::uint8_t>(((x + y) % 256 + rng() % 32) & 0xFF);
        }
    return bitmap;
}

// Cairo calls this with successive pieces of the PDF; closure is the string given when the surface
// was created, and each piece goes on its end.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A letter-size page holding one scanned picture and no text.
std::string scannedPage(const std::string& png, const fs::path& scratch) {
    // Cairo loads the picture from a path, so the bytes pass through this file, which each call
    // overwrites.
    writeFile(scratch, png);
    std::string pdf;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendBytes, &pdf, 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_surface_t* picture = cairo_image_surface_create_from_png(scratch.c_str());
    // The scale must be set before the source, because cairo fixes a source's placement by the
    // transformation in force when it is set. A 1275x1650 scan gets 612 / 1275 = 0.48 both ways
    // and fills the page.
    cairo_scale(cr, 612.0 / cairo_image_surface_get_width(picture), 792.0 / cairo_image_surface_get_height(picture));
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_surface_destroy(picture);
    cairo_destroy(cr);
    // Finishing writes the rest of the document through appendBytes, so it has to happen before
    // pdf is returned.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return pdf;
}

std::string drawing(unsigned seed) {
    std::mt19937 rng(seed);
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>";
    for (int i = 0; i < 200; ++i)
        svg += "<circle cx='" + std::to_string(rng() % 800) + "' cy='" + std::to_string(rng() % 600) + "' r='" +
               std::to_string(5 + rng() % 40) + "' fill='#" + std::to_string(100000 + rng() % 800000) + "'/>";
    return svg + "</svg>";
}

// Decodes the picture as the runtime does before its model runs, then
// replies at once.
class DecodingModel final : public quarn::CaptionModel {
public:
    std::string respond(const fs::path& picture, const std::string&, const quarn::GenerationParameters&) override {
        std::ifstream in(picture, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto bitmap =
            quarn::ImageDecoder::decode(bytes, quarn::ImageDecoder::kMaxDecodedPixels, quarn::ImageDecoder::Alpha::Kept);
        // A picture that does not decode gets an empty reply in place of the caption.
        return bitmap ? "The image shows a red bicycle leaning against a brick wall beside a green door."
                      : std::string();
    }
};

struct Kind {
    const char* name;
    std::vector<double> ms;
};

}  // namespace

int main() {
    ScratchDir scratch;
    // Set before the store and the pass exist, so temporary files placed by TMPDIR land in the
    // scratch directory and go with it.
    setenv("TMPDIR", scratch.path().c_str(), 1);
    fs::create_directories(scratch.path() / "files");
    quarn::IndexStore store((scratch.path() / "index.sqlite").string());
    std::int64_t size = 1'000'000;  // decreasing, so the pass takes the files in this order
    auto add = [&](const fs::path& path, const std::string& bytes, const char* uttype, bool page) {
        writeFile(path, bytes);
        quarn::IndexStore::FileUpsert row;
        row.path = path.string();
        row.name = path.filename().string();
        row.uttype = uttype;
        // A rank, not the byte count: the first file gets 1,000,000 and the 120th 999,881.
        row.size = size--;
        row.quickHash = "hash-" + row.path;
        const std::int64_t id = store.upsertFile(row);
        if (page) store.db().run("UPDATE files SET caption_pages = '0' WHERE id = ?;", {id});
    };
    // Photographs, then drawings, then pages: the same order as the entries of kinds below, which
    // the callback relies on.
    for (int i = 0; i < kFilesPerKind; ++i) {
        const fs::path base = scratch.path() / "files" / std::to_string(i);
        add(base.string() + ".png", *quarn::PngEncoder::encode(photo(1600, 1200, i)), "public.png", false);
    }
    for (int i = 0; i < kFilesPerKind; ++i) {
        const fs::path base = scratch.path() / "files" / std::to_string(i);
        add(base.string() + ".svg", drawing(i), "public.svg-image", false);
    }
    for (int i = 0; i < kFilesPerKind; ++i) {
        const fs::path base = scratch.path() / "files" / std::to_string(i);
        // Seeds from 100 up keep the scans' noise apart from that of the photographs, which use 0
        // to 39.
        add(base.string() + ".pdf",
            scannedPage(*quarn::PngEncoder::encode(photo(1275, 1650, 100 + i)), scratch.path() / "scan.png"),
            "com.adobe.pdf", true);
    }

    auto captioner = std::make_shared<quarn::Captioner>(
        "bench/decoding-model", [](const std::string&, bool, const quarn::ProgressHandler&) {
            return std::static_pointer_cast<quarn::CaptionModel>(std::make_shared<DecodingModel>());
        });
    // Embedding once here keeps any first-use cost out of the first file's time.
    auto embedder = std::make_shared<quarn::Embedder>();
    (void)embedder->embed("warm the embedder up", std::string("Latn"));
    quarn::CaptionPass pass(store, embedder, captioner);
    std::vector<Kind> kinds{{"photograph 1600x1200 (read + decode)", {}},
                            {"SVG drawing (render 512 + PNG)", {}},
                            {"PDF page (render 896 + PNG)", {}}};
    std::int64_t done = 0;
    auto last = Clock::now();
    const auto report = pass.run(
        3 * kFilesPerKind, [] { return true; },
        [&](const quarn::CaptionPass::Report&, const std::string&, const std::string&) {
            const auto now = Clock::now();
            // Each sample is the time since the previous callback, the first since just before the
            // run. Files 0 to 39 fall to entry 0, 40 to 79 to entry 1 and 80 to 119 to entry 2,
            // which holds only with one callback per file.
            kinds[static_cast<std::size_t>(done++ / kFilesPerKind)].ms.push_back(
                std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        });
    std::printf("caption pass, one thread, %d files per kind, stand-in model (decode only)\n", kFilesPerKind);
    for (auto& kind : kinds) {
        std::sort(kind.ms.begin(), kind.ms.end());
        // The percentiles and back() below need at least one sample.
        if (kind.ms.empty()) continue;
        auto at = [&](double q) {
            // With 40 sorted samples, 0.5 picks index 20 and 0.9 index 36; the minimum keeps a q
            // of 1 inside the vector.
            return kind.ms[std::min(kind.ms.size() - 1, static_cast<std::size_t>(q * kind.ms.size()))];
        };
        std::printf("  %-38s median %6.1f ms  p90 %6.1f ms  max %6.1f ms per file\n", kind.name, at(0.5), at(0.9),
                    kind.ms.back());
    }
    // The rendering step alone, for the drawings and pages just captioned.
    auto medianMS = [](auto&& step) {
        std::vector<double> ms;
        for (int i = 0; i < kFilesPerKind; ++i) {
            const auto start = Clock::now();
            step(i);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    };
    const fs::path files = scratch.path() / "files";
    std::printf(
        "  of which rendering alone: drawing %.1f ms, page %.1f ms (median)\n",
        medianMS([&](int i) { (void)quarn::Captioner::rasterizeSVG(files / (std::to_string(i) + ".svg"), 512); }),
        medianMS(
            [&](int i) { (void)quarn::Captioner::rasterizePDFPage(files / (std::to_string(i) + ".pdf"), 0, 896); }));
    std::printf("  whole run: %lld files captioned in %.2f s (target <= 50 ms per image)\n",
                static_cast<long long>(report.captioned), report.elapsed);
    // Success means that all 120 files were captioned; the time target is only printed and does
    // not affect the exit status.
    return report.captioned == 3 * kFilesPerKind ? 0 : 1;
}
