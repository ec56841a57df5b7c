// The whole core on real files: the generated corpus is crawled, extracted
// (text layers, recognised text, slides, sheets, packages), chunked, embedded
// with the system embedder and stored by the real Indexer, and searched with
// the real Retriever.
#include <gtest/gtest.h>

#include <algorithm>

#include "AcceptanceFixture.hpp"

namespace quarn {
namespace {

using test::AcceptanceCorpus::snapshot;

// Files of the corpus the crawl takes (everything but the dependency folder,
// the hidden entries and the unsupported binary).
constexpr int kIndexable = 21;
// The scanned PDF page, the PNG and the JPEG.
constexpr int kRecognised = 3;

struct Row {
    const char* query;
    const char* expected;  // nullptr: the search must find nothing
    int within = 1;        // the expected file's best allowed rank
};

constexpr Row kRows[] = {
    // Words of a document's body.
    {"apricot harvest", "documents/Orchard Report.docx"},
    {"frost blankets", "documents/Orchard Report.docx"},
    {"violin workshop", "text/english.txt"},
    {"crampons avalanche", "pdf/Glacier Handbook.pdf"},
    {"sourdough starter", "notes/sourdough.rtf"},
    {"paddles boathouse", "notes/kayak-rental.md"},
    // Text recognised in a scanned page and in pictures.
    {"pelican ferry", "pdf/scanned-letter.pdf"},
    {"marmalade", "images/receipt.png"},
    {"volcano festival", "images/poster.jpg"},
    // A slide, a sheet, an iWork package, a drawing's title, an animation.
    {"mirror calibration", "presentations/Nebula Roadmap.pptx"},
    {"atacama ground station", "presentations/Nebula Roadmap.pptx"},
    {"hydraulic valve", "documents/inventory.xlsx"},
    {"turbine gasket", "documents/inventory.xlsx"},
    {"airship hangar", "presentations/Zeppelin Pitch.key"},
    {"lighthouse emblem", "images/emblem.svg"},
    {"waddling penguin", "animations/penguin.json"},
    // Other languages and scripts.
    {"Bergwanderung Murmeltiere", "text/german.txt"},
    {"blühende Almwiesen", "text/german.txt"},
    {"самовар", "text/russian.txt"},
    {"茶道の先生", "text/japanese.txt"},
    // Identifiers from code.
    {"compute_ledger_checksum", "code/checksum.py"},
    {"RegisterWombatRoute", "code/router.go"},
    {"slerp_quaternion", "code/quaternion.rs"},
    {"CarouselWidgetController", "code/widget.ts"},
    // A file name, and filters.
    {"tuesday standup", "notes/Tuesday standup.txt"},
    {"type:pdf", "pdf/Glacier Handbook.pdf", 3},
    {"type:pdf pelican", "pdf/scanned-letter.pdf"},
    {"ext:md", "notes/kayak-rental.md"},
    {"in:presentations", "presentations/Nebula Roadmap.pptx", 3},
    {"in:notes sourdough", "notes/sourdough.rtf"},
    {"type:image marmalade", "images/receipt.png"},
    // What was never indexed, and words no file holds.
    {"zanzibarPadding", nullptr},
    {"gondolier", nullptr},
    {"quokkafirmware", nullptr},
    {"firmware", nullptr},
    {"xyzzy plugh", nullptr},
    {"type:pdf marmalade", nullptr},
    {"ext:docx sourdough", nullptr},
};

class IndexAndSearch : public test::AcceptanceFixture {};

TEST_F(IndexAndSearch, EveryKindIsFoundByItsOwnWords) {
    const auto before = snapshot(root());
    const IndexReport report = indexCorpus();
    EXPECT_EQ(report.scanned, kIndexable);
    EXPECT_EQ(report.indexed, kIndexable);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(report.ocrFiles, kRecognised);

    for (const Row& row : kRows) {
        SCOPED_TRACE(row.query);
        const auto found = search(row.query);
        if (row.expected == nullptr) {
            EXPECT_TRUE(found.empty()) << "first: " << found.front();
            continue;
        }
        const auto at = std::find(found.begin(), found.end(), row.expected);
        EXPECT_TRUE(at != found.end() && at - found.begin() < row.within)
            << (found.empty() ? std::string("nothing found") : "first: " + found.front());
    }

    // A second run over the same folder writes nothing, and the corpus is as
    // it was, byte for byte.
    const IndexReport again = indexCorpus();
    EXPECT_EQ(again.skippedUnchanged, kIndexable);
    EXPECT_EQ(again.indexed, 0);
    EXPECT_EQ(snapshot(root()), before);
}

}  // namespace
}  // namespace quarn
