// Text recognition, PDF text and the whole dispatch over pictures, PDFs and
// text files, with the installed recognition languages.
//
// Figures: recognition of a 1000 x 600 text image (ms, engine warm; the
// engine's start-up is its own benchmark), the text of a dense 30-page PDF
// (pages/s), and extract() over a generated folder (files/s per kind).
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Platform/TextRecognition/TesseractRecognizer.hpp"
#include "QuarnKit/Extract/Extractor.hpp"

namespace {

namespace fs = std::filesystem;

// Draws text images and PDFs with cairo, writes small SVG, JSON and Markdown files beside them,
// and times recognition and extraction over the lot. The files live in one temporary folder that
// is created on first use, shared by the benchmarks that need it and deleted at exit. Content
// follows from line numbers alone, so every run works on the same text. Benchmarks do their file
// writing and engine warm-up before the timed loop; only the start-up benchmark creates its engine
// inside it.
const char* kWords[] = {"invoice", "total", "amount", "due", "March", "payment", "account", "number",
                        "reference", "balance", "customer", "service", "delivery", "address", "order"};

// Picks words by arithmetic instead of at random. With 15 words and a step of 3, a line repeats
// after five: seed 0 gives "invoice due account balance delivery invoice ...", and seed 1 starts
// at index 7 with "number customer address total March".
std::string line(int seed, int words) {
    std::string text;
    for (int i = 0; i < words; ++i) {
        if (i) text += ' ';
        text += kWords[(seed * 7 + i * 3) % std::size(kWords)];
    }
    return text;
}

void drawLines(cairo_t* cr, int lines, int wordsPerLine, double fontSize, double left, double top) {
    // Set on each call, since writeTextImage leaves the colour white after painting the background
    // and the text would not show.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, fontSize);
    for (int i = 0; i < lines; ++i) {
        cairo_move_to(cr, left, top + i * fontSize * 1.4);
        cairo_show_text(cr, line(i, wordsPerLine).c_str());
    }
}

// A 1000 x 600 PNG of ten lines of text.
void writeTextImage(const fs::path& path) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1000, 600);
    cairo_t* cr = cairo_create(surface);
    // A new RGB24 surface starts out black, so it needs a white ground before black text is drawn.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    drawLines(cr, 10, 7, 30, 30, 50);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

// A PDF of `pages` US Letter pages, each with 50 lines of small text.
void writeTextPdf(const fs::path& path, int pages) {
    // PDF surfaces are measured in points, 72 to the inch: 612 x 792 is 8.5 x 11 inches.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (int p = 0; p < pages; ++p) {
        drawLines(cr, 50, 12, 10, 40, 40);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Dropping the last reference finishes the surface and completes the PDF, so the file must not
    // be read before this.
    cairo_surface_destroy(surface);
}

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Holds four files of each of five kinds, 20 in all, listed under their extension. The process id
// in the folder's name keeps two runs at the same time from deleting each other's files.
struct Folder {
    fs::path root = fs::temp_directory_path() / ("quarn-bench-media-" + std::to_string(::getpid()));
    std::map<std::string, std::vector<fs::path>> byKind;

    Folder() {
        fs::create_directories(root);
        for (int i = 0; i < 4; ++i) {
            // Adds the round's number to the stem, so ("scan", "png") in round 2 gives scan2.png.
            // The same arguments give the same path, which is why each file is named once to write
            // it and again to list it.
            auto name = [&](const char* stem, const char* ext) {
                return root / (std::string(stem) + std::to_string(i) + "." + ext);
            };
            writeTextImage(name("scan", "png"));
            byKind["png"].push_back(name("scan", "png"));
            writeTextPdf(name("report", "pdf"), 5);
            byKind["pdf"].push_back(name("report", "pdf"));
            writeFile(name("icon", "svg"),
                      R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64"><title>Icon</title>)"
                      R"(<circle cx="32" cy="32" r="20" fill="teal"/><text x="4" y="60">Label</text></svg>)");
            byKind["svg"].push_back(name("icon", "svg"));
            writeFile(name("spinner", "json"),
                      R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"nm":"Spinner","layers":[{"nm":"Dot","ty":4}]})");
            byKind["json"].push_back(name("spinner", "json"));
            std::string notes;
            for (int l = 0; l < 400; ++l) notes += line(l, 10) + "\n";
            writeFile(name("notes", "md"), notes);
            byKind["md"].push_back(name("notes", "md"));
        }
    }
    ~Folder() { fs::remove_all(root); }

    std::vector<fs::path> all() const {
        std::vector<fs::path> files;
        // The map is sorted by key, so the files come grouped as json, md, pdf, png, svg, in the
        // same order on each run.
        for (const auto& [kind, paths] : byKind) files.insert(files.end(), paths.begin(), paths.end());
        return files;
    }
};

// A filtered run that never calls this creates no folder.
const Folder& folder() {
    static const Folder instance;
    return instance;
}

void BM_RecognitionEngineStartUp(benchmark::State& state) {
    quarn::Bitmap tiny(120, 40);
    quarn::TextRecognitionRequest request{quarn::Extractor::ocrLanguages()};
    for (auto _ : state) {
        // Constructed inside the loop so that each iteration pays for a new recognizer, its first
        // request and its destruction. The small bitmap keeps the recognition share low.
        quarn::TesseractRecognizer recognizer;
        benchmark::DoNotOptimize(recognizer.perform(request, tiny));
    }
}
// Fixes the count at two; otherwise the library would repeat this until it reached its minimum
// time.
BENCHMARK(BM_RecognitionEngineStartUp)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RecognizeTextImage(benchmark::State& state) {
    const fs::path& image = folder().byKind.at("png").front();
    benchmark::DoNotOptimize(quarn::Extractor::ocrText(image));  // starts this thread's engine
    std::size_t characters = 0;
    for (auto _ : state) characters = quarn::Extractor::ocrText(image).size();
    // Shows how much text the last pass gave, so a fast time that comes from recognizing little or
    // nothing stands out.
    state.counters["chars"] = static_cast<double>(characters);
}
BENCHMARK(BM_RecognizeTextImage)->Unit(benchmark::kMillisecond);

void BM_PdfText(benchmark::State& state) {
    // Calling folder() first makes sure the directory exists. The file is left out of `byKind`, so
    // the dispatch benchmarks never see it, but it is deleted with the folder.
    fs::path pdf = folder().root / "dense30.pdf";
    writeTextPdf(pdf, 30);
    for (auto _ : state) benchmark::DoNotOptimize(quarn::Extractor::pdf(pdf, 5));
    state.SetItemsProcessed(state.iterations() * 30);
    // kIsRate divides the total by the measured time: 10 iterations are 300 pages, and over 0.5 s
    // that reads 600 pages/s.
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(state.iterations() * 30),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PdfText)->Unit(benchmark::kMillisecond);

// One iteration goes through the whole list, so the time shown is for 4 files of one kind or 20 of
// the mixed folder, while files/s is per file. The engine is warmed for every kind, which keeps
// its start-up out of any figure that needs it.
void dispatch(benchmark::State& state, const std::vector<fs::path>& files) {
    benchmark::DoNotOptimize(quarn::Extractor::ocrText(folder().byKind.at("png").front()));  // warm engine
    for (auto _ : state) {
        for (const auto& file : files) benchmark::DoNotOptimize(quarn::Extractor::extract(file, 5));
    }
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * files.size()),
                                                   benchmark::Counter::kIsRate);
}

// `kind` must be a key of `byKind`, as at() throws for any other.
void BM_Dispatch(benchmark::State& state, const char* kind) { dispatch(state, folder().byKind.at(kind)); }
BENCHMARK_CAPTURE(BM_Dispatch, png, "png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dispatch, pdf, "pdf")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dispatch, svg, "svg")->Unit(benchmark::kMillisecond);
// The first name is only the label in the report; the quoted one is the key, here the plain
// "json".
BENCHMARK_CAPTURE(BM_Dispatch, lottie_json, "json")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Dispatch, md, "md")->Unit(benchmark::kMillisecond);

// The list from all() is a temporary that lives until dispatch returns, so passing it by reference
// holds for the whole timed loop.
void BM_DispatchMixedFolder(benchmark::State& state) { dispatch(state, folder().all()); }
BENCHMARK(BM_DispatchMixedFolder)->Unit(benchmark::kMillisecond);

}  // namespace
