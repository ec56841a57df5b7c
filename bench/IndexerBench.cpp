// Indexing runs over generated corpora with the system embedder, each corpus
// indexed cold into a fresh database and then again unchanged.
//   Text*:      10,000 text, Markdown and source files of about 5 KB.
//   Documents*: 500 documents, a quarter each docx, pptx, xlsx and PDF.
// Counters: files/s and MB/s of the corpus, and the process's peak RSS so far.
// During the cold runs two other connections work beside the indexer, as the
// search panel and the watcher do: one reads (a full-text query and a file
// count) and one writes a root's event cursor, each every 20 ms; reader_max_ms
// and writer_max_ms are the longest each of them took, waits included.
// Targets: >= 300 files/s cold on the text corpus with 8 workers, >= 5,000
// files/s unchanged, peak RSS <= 500 MB.
#include <benchmark/benchmark.h>

#include <cairo-pdf.h>
#include <cairo.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuarnKit/Index/IndexStore.hpp"
#include "QuarnKit/Pipeline/Embedder.hpp"
#include "QuarnKit/Pipeline/Enricher.hpp"
#include "QuarnKit/Pipeline/Indexer.hpp"

namespace {

namespace fs = std::filesystem;

// The text corpus comes to about 50 MB.
constexpr int kTextFiles = 10'000;
constexpr std::size_t kTextBytes = 5'000;
constexpr int kDocuments = 500;
constexpr int kWorkers = 8;

// Joins random words until at least `bytes` are reached, so the last word may run over. About one
// gap in twelve ends a sentence and a line. The vocabulary has no character that XML would need
// escaped, so the document builders below can insert the result directly; keep it so when adding
// words.
std::string words(std::mt19937& rng, std::size_t bytes) {
    static const char* vocabulary[] = {"invoice", "quarterly", "report", "the", "of", "and", "meeting", "budget",
                                       "garden", "library", "results", "2024", "draft", "team", "schedule",
                                       "delivery", "contract", "students", "feedback", "analysis", "river"};
    std::string out;
    while (out.size() < bytes) {
        if (!out.empty()) out += (rng() % 12 == 0) ? ".\n" : " ";
        out += vocabulary[rng() % std::size(vocabulary)];
    }
    return out;
}

std::string sourceFile(std::mt19937& rng, std::size_t bytes) {
    std::string out;
    for (int i = 0; out.size() < bytes; ++i) {
        out += "def handle_" + std::to_string(i) + "(request):\n    # " + words(rng, 60) + "\n    return request\n\n";
    }
    return out;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Appends the lowest `bytes` bytes of the value, lowest first, as zip requires. 0x04034B50 in four
// bytes becomes 50 4B 03 04, which begins with the letters PK. `bytes` must not exceed four, the
// width of the value.
void put(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// A zip archive of stored (uncompressed) entries.
std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // `zip` collects the entries while `directory` collects the matching central records; the
    // directory is appended once all offsets are known.
    std::string zip, directory;
    for (const auto& [name, data] : entries) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        // Taken before the local header is written, because the central record must point to where
        // that header starts. The first entry has offset 0.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        const auto nameSize = static_cast<std::uint32_t>(name.size());
        // Signature, version needed, flags, method and timestamp. Method 0 means stored, which is
        // why the compressed and uncompressed sizes written next are the same number.
        put(zip, 0x04034B50, 4), put(zip, 20, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4);
        put(zip, crc, 4), put(zip, size, 4), put(zip, size, 4), put(zip, nameSize, 2), put(zip, 0, 2);
        zip += name + data;
        // The central record repeats the local fields and adds the entry's offset. Readers find
        // entries through it, so the two must agree on checksum, sizes and name.
        put(directory, 0x02014B50, 4), put(directory, 20, 2), put(directory, 20, 2), put(directory, 0, 2);
        put(directory, 0, 2), put(directory, 0, 4), put(directory, crc, 4), put(directory, size, 4);
        put(directory, size, 4), put(directory, nameSize, 2), put(directory, 0, 2), put(directory, 0, 2);
        put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 4), put(directory, offset, 4);
        directory += name;
    }
    // The directory's start has to be read before it is appended; the end record below points to
    // it.
    const auto start = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    const auto count = static_cast<std::uint32_t>(entries.size());
    // The end record gives the entry count twice, for this disk and in total, then the directory's
    // size and start. The last two bytes are the length of an empty comment.
    put(zip, 0x06054B50, 4), put(zip, 0, 2), put(zip, 0, 2), put(zip, count, 2), put(zip, count, 2);
    put(zip, static_cast<std::uint32_t>(directory.size()), 4), put(zip, start, 4), put(zip, 0, 2);
    return zip;
}

std::string docx(std::mt19937& rng) {
    std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://schemas.)"
                      R"(openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    // Twenty paragraphs of about 400 bytes give some 8 KB of text per document.
    for (int p = 0; p < 20; ++p) xml += "<w:p><w:r><w:t>" + words(rng, 400) + "</w:t></w:r></w:p>";
    return storedZip({{"word/document.xml", xml + "</w:body></w:document>"}});
}

std::string pptx(std::mt19937& rng) {
    std::vector<std::pair<std::string, std::string>> slides;
    for (int s = 1; s <= 6; ++s) {
        slides.emplace_back("ppt/slides/slide" + std::to_string(s) + ".xml",
                            R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
                            R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:p><a:r><a:t>)" +
                                words(rng, 600) + "</a:t></a:r></a:p></p:sld>");
    }
    return storedZip(slides);
}

std::string xlsx(std::mt19937& rng) {
    std::string strings = R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
    for (int i = 0; i < 200; ++i) strings += "<si><t>" + words(rng, 30) + "</t></si>";
    std::string sheet = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    // A cell with t="s" holds an index into the shared strings, the other a plain number. Row 3
    // shows string 3 and the number 51. Rows 1 to 100 use strings 1 to 100, within the 200 written
    // above.
    for (int r = 1; r <= 100; ++r) {
        sheet += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>" + std::to_string(r % 200) +
                 "</v></c><c><v>" + std::to_string(r * 17) + "</v></c></row>";
    }
    return storedZip({{"xl/sharedStrings.xml", strings + "</sst>"},
                      {"xl/worksheets/sheet1.xml", sheet + "</sheetData></worksheet>"}});
}

void writePdf(std::mt19937& rng, const fs::path& path) {
    fs::create_directories(path.parent_path());
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int page = 0; page < 3; ++page) {
        for (int line = 0; line < 50; ++line) {
            cairo_move_to(cr, 40, 40 + line * 14);
            cairo_show_text(cr, words(rng, 90).c_str());
        }
        // Ends the page and starts a blank one; without it all 150 lines would be drawn on top of
        // each other on one page.
        cairo_show_page(cr);
    }
    // The context holds a reference to the surface, so both must be released before the PDF is
    // finished. That has to happen before measure() reads the file sizes.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A generated corpus with its own database; both go away at exit.
struct Corpus {
    fs::path root;
    double megabytes = 0;

    // The process id keeps two runs at the same time apart, and remove_all clears what an earlier
    // process with the same id may have left. The folder itself is created later, by the functions
    // that write the files.
    explicit Corpus(const std::string& name) {
        root = fs::temp_directory_path() / ("quarn-bench-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(root);
    }
    ~Corpus() { fs::remove_all(root); }

    // The database lies beside this folder, not in it, so neither the indexer nor measure() meets
    // the database files.
    fs::path files() const { return root / "files"; }
    std::string database() const { return (root / "index.sqlite").string(); }

    // Call it after the last file is written. Megabytes are decimal, 1,000,000 bytes.
    void measure() {
        std::uintmax_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(files())) {
            if (entry.is_regular_file()) bytes += entry.file_size();
        }
        megabytes = static_cast<double>(bytes) / 1e6;
    }
};

const Corpus& textCorpus() {
    // Generated on the first call and then shared, so the cold and the unchanged run see the same
    // files. The call is made before the timed loop starts.
    static const Corpus corpus = [] {
        Corpus c("text");
        std::mt19937 rng(7);
        for (int i = 0; i < kTextFiles; ++i) {
            // 200 files to a folder makes 50 folders, each with a mix of the three kinds.
            const fs::path folder = c.files() / ("folder" + std::to_string(i / 200));
            switch (i % 3) {
                case 0: writeFile(folder / ("note" + std::to_string(i) + ".txt"), words(rng, kTextBytes)); break;
                case 1: writeFile(folder / ("page" + std::to_string(i) + ".md"), "# Title\n\n" + words(rng, kTextBytes)); break;
                default: writeFile(folder / ("code" + std::to_string(i) + ".py"), sourceFile(rng, kTextBytes)); break;
            }
        }
        c.measure();
        return c;
    }();
    return corpus;
}

const Corpus& documentCorpus() {
    static const Corpus corpus = [] {
        Corpus c("documents");
        std::mt19937 rng(11);
        for (int i = 0; i < kDocuments; ++i) {
            // Ten folders of 50 files; i % 4 gives 125 documents of each kind.
            const fs::path folder = c.files() / ("folder" + std::to_string(i / 50));
            const std::string stem = "doc" + std::to_string(i);
            switch (i % 4) {
                case 0: writeFile(folder / (stem + ".docx"), docx(rng)); break;
                case 1: writeFile(folder / (stem + ".pptx"), pptx(rng)); break;
                case 2: writeFile(folder / (stem + ".xlsx"), xlsx(rng)); break;
                default: writePdf(rng, folder / (stem + ".pdf")); break;
            }
        }
        c.measure();
        return c;
    }();
    return corpus;
}

// The kernel keeps a high-water mark for the whole process that does not fall between runs, so a
// later benchmark reports at least the peak of an earlier one, corpus generation included.
double peakRSSMegabytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A connection beside the indexer that repeats `work` every 20 ms until it is
// dropped, and keeps the longest time one round took.
class Neighbour {
public:
    template <class Work>
    Neighbour(const std::string& database, Work work)
        : thread_([this, database, work](std::stop_token stop) {
              // The thread opens its own store, so it competes with the indexer through the
              // database and not through a shared object.
              quarn::IndexStore store(database);
              // The stop request is seen only between rounds, so dropping a Neighbour waits for
              // the current work and its pause. The 20 ms come after the work: a round of 50 ms
              // makes the next one start 70 ms after it.
              while (!stop.stop_requested()) {
                  const auto start = std::chrono::steady_clock::now();
                  work(store);
                  const double ms =
                      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                  // Reading and then storing is two steps, which is enough because no other thread
                  // writes the value.
                  longest_ = std::max(longest_.load(), ms);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}

    double longestMS() const { return longest_.load(); }

private:
    std::atomic<double> longest_ = 0;  // written by the thread only; read for the counters
    // Must stay the last member. It is then started after longest_ is initialised, and destroyed
    // first, which requests a stop and joins while longest_ still exists.
    std::jthread thread_;
};

void searchLikeThePanel(quarn::IndexStore& store) {
    // The query looks for a word from the corpus vocabulary, so it finds more rows as indexing
    // goes on.
    store.db().query("SELECT rowid FROM fts_chunks WHERE fts_chunks MATCH 'report' LIMIT 50;", {},
                     [](const quarn::Statement& r) { return r.integer(0); });
    store.db().query("SELECT COUNT(*) FROM files;", {}, [](const quarn::Statement& r) { return r.integer(0); });
}

void saveACursorLikeTheWatcher(quarn::IndexStore& store) {
    // An exception that left the thread's function would end the whole process. Caught here, the
    // round still finishes and its time is counted.
    try {
        store.setLastEventID(1, "/nowhere");
    } catch (const quarn::SQLiteError&) {
        // A timed-out wait is still the longest wait.
    }
}

// One run over `corpus`; `fresh` starts from an empty database.
void indexCorpus(benchmark::State& state, const Corpus& corpus, bool fresh) {
    if (fresh) {
        // SQLite keeps recent writes in the -wal file and its index in -shm, so both must go with
        // the database. Removing a file that does not exist is not an error. This happens once
        // before the loop, so a second iteration would find a filled database.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(corpus.database() + suffix);
    }
    quarn::IndexOptions options;
    options.concurrency = kWorkers;
    quarn::IndexReport report;
    double readerMS = 0, writerMS = 0;
    for (auto _ : state) {
        quarn::IndexStore store(corpus.database());
        quarn::Indexer indexer(store, std::make_shared<quarn::Embedder>(), std::make_shared<quarn::Enricher>(),
                               options);
        // The unchanged run works alone, without the two neighbours, on the database the cold run
        // left behind.
        if (!fresh) {
            report = indexer.index(corpus.files());
            continue;
        }
        // The neighbours start after the store is open and, being declared last, are stopped and
        // joined before the indexer and the store go away.
        Neighbour reader(corpus.database(), searchLikeThePanel);
        Neighbour writer(corpus.database(), saveACursorLikeTheWatcher);
        report = indexer.index(corpus.files());
        // Copied out while the neighbours still exist; the counters are set after the loop, when
        // they are gone.
        readerMS = reader.longestMS();
        writerMS = writer.longestMS();
    }
    if (fresh) {
        state.counters["reader_max_ms"] = readerMS;
        state.counters["writer_max_ms"] = writerMS;
        state.counters["chunks/s"] = report.chunks / report.elapsed;
    }
    state.counters["files"] = report.scanned;
    state.counters["indexed"] = report.indexed;
    // Rates divide by the time the indexer itself reports, so opening the store and stopping the
    // neighbours do not count. Scanned files are used, not indexed ones, so that the unchanged run
    // has a meaningful rate too.
    state.counters["files/s"] = report.scanned / report.elapsed;
    state.counters["MB/s"] = corpus.megabytes / report.elapsed;
    state.counters["peakRSS_MB"] = peakRSSMegabytes();
}

void TextCold(benchmark::State& state) { indexCorpus(state, textCorpus(), true); }
void TextUnchanged(benchmark::State& state) { indexCorpus(state, textCorpus(), false); }
void DocumentsCold(benchmark::State& state) { indexCorpus(state, documentCorpus(), true); }
void DocumentsUnchanged(benchmark::State& state) { indexCorpus(state, documentCorpus(), false); }

// Registered in this order: each unchanged run follows its cold run.
BENCHMARK(TextCold)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// Needs TextCold to have run in the same process. The corpus path contains the process id, so when
// a filter selects this benchmark alone, it starts without a database and measures a first run.
BENCHMARK(TextUnchanged)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(DocumentsCold)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(DocumentsUnchanged)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
