// The caption pass over a temporary index, with a scripted caption model and
// the recording embedder: what it selects, what it stores, what it counts.
#include "QuarnML/CaptionPass.hpp"

#include <gtest/gtest.h>

#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/RecordingEmbedding.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "support/TestIndex.hpp"
#include "tests/QuarnML/FakeCaptionModel.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::FakeCaptionLoader;
using test::FakeCaptionModel;

// The caption columns of one row in files. An empty caption with ms 0 means not tried yet, and
// with ms -1 it means tried and failed.
struct StoredCaption {
    std::string caption;
    std::int64_t ms = 0;
    bool operator==(const StoredCaption&) const = default;
};

// One chunk with source 'caption', joined with its vector and its full-text rows. The cases expect
// fullTextRows to be 1, which means the chunk is in one of the two tables and not in both.
struct StoredChunk {
    std::int64_t ord = 0;
    std::string text;
    std::string space;              // empty without a vector
    std::int64_t fullTextRows = 0;  // word and trigram tables together
    bool operator==(const StoredChunk&) const = default;
};

// Gives each case its own folder, index and recording embedder. The members are destroyed in
// reverse order, so the index goes and the environment is restored before the folder is removed;
// keep files_ first.
class CaptionPassTest : public ::testing::Test {
protected:
    // Temporary files placed by TMPDIR, such as rendered pages, then land in the case's folder and
    // disappear with it.
    void SetUp() override { environment_.set("TMPDIR", files_.path().string()); }

    // An image file of `size` bytes as indexed; its file is written unless `missing`.
    std::int64_t addImage(const std::string& name, std::int64_t size, bool missing = false) {
        const fs::path path = files_.path() / name;
        if (!missing) files_.write(name, png_);
        // The size is what the index is told, not the length of the PNG, so a case sets the order
        // of selection by numbers alone.
        return index_.addFile({.path = path.string(), .uttype = "public.png", .size = size});
    }

    // A PDF of `pageCount` blank pages whose pages `pages` hold only pictures.
    std::int64_t addDocument(const std::string& name, std::int64_t size, int pageCount, const std::string& pages,
                             bool missing = false) {
        const fs::path path = files_.path() / name;
        if (!missing) files_.write(name, test::pdfOf(test::blankPages(pageCount)));
        const std::int64_t id = index_.addFile({.path = path.string(), .uttype = "com.adobe.pdf", .size = size});
        // The list of pages is written straight into the row, and it is what makes the document
        // selectable. Its numbers start at 0, while the labels shown to the user start at 1.
        index_.store().db().run("UPDATE files SET caption_pages = ? WHERE id = ?;", {pages, id});
        return id;
    }

    StoredCaption stored(std::int64_t id) {
        // An id without a row makes at(0) throw, so a wrong id fails the case and does not pass as
        // an empty caption.
        return index_.store()
            .db()
            .query("SELECT caption, caption_ms FROM files WHERE id = ?;", {id},
                   [](const Statement& r) {
                       return StoredCaption{r.text(0), r.integer(1)};
                   })
            .at(0);
    }

    std::vector<StoredChunk> captionChunks(std::int64_t id) {
        // The left join keeps a caption chunk that has no vector, with "" as its space. Both
        // full-text tables are looked up by the chunk's id as rowid.
        return index_.store().db().query(
            "SELECT c.ord, c.text, COALESCE(v.space, ''),"
            " (SELECT COUNT(*) FROM fts_chunks WHERE rowid = c.id) + (SELECT COUNT(*) FROM fts_chunks_tri WHERE rowid "
            "= c.id)"
            " FROM chunks c LEFT JOIN vectors v ON v.chunk_id = c.id WHERE c.file_id = ? AND c.source = 'caption' "
            "ORDER BY c.ord;",
            {id}, [](const Statement& r) {
                return StoredChunk{r.integer(0), r.text(1), r.text(2), r.integer(3)};
            });
    }

    CaptionPass pass(const std::shared_ptr<Captioner>& captioner) {
        // Each call makes a new pass over the same store and embedder. A case that hands in the
        // same captioner twice also keeps its model, and with it the list of requests.
        return CaptionPass(index_.store(), embedder_, captioner);
    }

    static CaptionPass::ShouldContinue always() {
        return [] { return true; };
    }
    // True for the first `count` questions, false from then on.
    static CaptionPass::ShouldContinue firstAnswers(int count) {
        // The counter is shared because std::function may copy the lambda, and copies with
        // counters of their own would start again at 0. With count 2 the answers are true, true,
        // false.
        auto asked = std::make_shared<int>(0);
        return [asked, count] { return (*asked)++ < count; };
    }

    test::TempDir files_;
    test::ScopedEnvironment environment_;
    test::TestIndex index_;
    std::shared_ptr<test::RecordingEmbedding> embedder_ = std::make_shared<test::RecordingEmbedding>("test");
    const std::string png_ = test::encodeImage(Bitmap(6, 4), test::ImageFormat::Png);
};

// The caption the scripted model gives each picture: the file's name, or
// "page" for a rendered page.
FakeCaptionModel::Script namingThePicture() {
    return [](std::size_t, const fs::path& picture) {
        const std::string name = picture.filename().string();
        return name.starts_with("quarn-page-") ? std::string("A scanned page.") : "A picture " + name + ".";
    };
}

TEST_F(CaptionPassTest, AnEmptySelectionLoadsNothing) {
    // A text file is neither an image nor a document with pages to caption. The captioner loads
    // its model on first need, so an empty selection must leave loads at 0.
    index_.addFile({.path = (files_.path() / "notes.txt").string()});
    FakeCaptionLoader loader(namingThePicture());
    const auto report = pass(loader.captioner()).run(25, always());
    EXPECT_EQ(report, CaptionPass::Report{});
    EXPECT_EQ(loader.loads, 0);
}

TEST_F(CaptionPassTest, CaptionsTheLargestImagesFirstAndStoresThemWithVectors) {
    std::vector<std::int64_t> ids;
    // Sizes run from 1000 to 1029, so a limit of 25 takes image29 down to image5 and leaves ids[4]
    // out. The document is larger than any of them and still gets no turn, since images are served
    // first.
    for (int i = 0; i < 30; ++i) ids.push_back(addImage("image" + std::to_string(i) + ".png", 1000 + i));
    const std::int64_t document = addDocument("scan.pdf", 5000, 1, "0");
    FakeCaptionLoader loader(namingThePicture());
    std::vector<std::string> labels;
    const auto report =
        pass(loader.captioner())
            .run(25, always(),
                 [&](const CaptionPass::Report& sofar, const std::string& label, const std::string& caption) {
                     // Elapsed time is filled in at the end of the run, so progress reports show
                     // 0. The count already includes the file being reported, hence one more than
                     // the labels gathered so far.
                     EXPECT_EQ(sofar.elapsed, 0);
                     EXPECT_EQ(sofar.captioned, std::int64_t(labels.size()) + 1);
                     EXPECT_EQ(caption, "A picture " + label + ".");
                     labels.push_back(label);
                 });
    EXPECT_EQ(report.attempted, 25);
    EXPECT_EQ(report.captioned, 25);
    EXPECT_EQ(report.pages, 25);
    EXPECT_EQ(report.failed, 0);
    EXPECT_GT(report.elapsed, 0);
    ASSERT_EQ(labels.size(), 25u);
    EXPECT_EQ(labels.front(), "image29.png");
    EXPECT_EQ(labels.back(), "image5.png");
    EXPECT_EQ(stored(ids[4]), (StoredCaption{"", 0}));
    EXPECT_EQ(stored(document), (StoredCaption{"", 0}));
    EXPECT_EQ(captionChunks(ids[29]), (std::vector<StoredChunk>{{10000, "A picture image29.png.", "test", 1}}));
    EXPECT_EQ(embedder_->calls().back(), (test::RecordingEmbedding::Call{"A picture image5.png.", "Latn"}));
}

TEST_F(CaptionPassTest, DocumentsShareWhatTheImagesLeave) {
    for (int i = 0; i < 10; ++i) addImage("image" + std::to_string(i) + ".png", 100 + i);
    std::vector<std::int64_t> documents;
    // Ten images leave 15 of the 25 places. The largest documents take them, sizes 1039 down to
    // 1025, which are the indexes from 25 up.
    for (int i = 0; i < 40; ++i) documents.push_back(addDocument("doc" + std::to_string(i) + ".pdf", 1000 + i, 1, "0"));
    FakeCaptionLoader loader(namingThePicture());
    const auto report = pass(loader.captioner()).run(25, always());
    EXPECT_EQ(report.attempted, 25);
    EXPECT_EQ(report.captioned, 25);
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored(documents[i]).caption.empty(), i < 25);
    }
    EXPECT_EQ(captionChunks(documents[39]), (std::vector<StoredChunk>{{10000, "A scanned page.", "test", 1}}));
}

TEST_F(CaptionPassTest, AFailedImageIsMarkedAndNotSelectedAgain) {
    const std::int64_t image = addImage("broken.png", 100);
    FakeCaptionLoader loader(FakeCaptionModel::failing());
    const auto captioner = loader.captioner();
    const auto first = pass(captioner).run(25, always());
    EXPECT_EQ(first.attempted, 1);
    EXPECT_EQ(first.failed, 1);
    EXPECT_EQ(first.captioned, 0);
    EXPECT_EQ(first.meanMS(), 0);
    // The -1 is what takes the image out of the selection. Without it the second run would ask the
    // model again, and the request count below would be 2.
    EXPECT_EQ(stored(image), (StoredCaption{"", -1}));
    EXPECT_TRUE(captionChunks(image).empty());
    EXPECT_TRUE(index_.store().imagesNeedingCaption(25).empty());
    EXPECT_EQ(pass(captioner).run(25, always()), CaptionPass::Report{});
    EXPECT_EQ(loader.model->requests().size(), 1u);
}

TEST_F(CaptionPassTest, ADocumentWithAFailedPageKeepsTheOthers) {
    const std::int64_t document = addDocument("scan.pdf", 100, 3, "0,1,2");
    // Calls are numbered from 0, so the one that throws is for the document's second page. Each
    // page that succeeds takes at least 5 ms, which is where the lower bound of 10 for totalMS
    // comes from.
    FakeCaptionLoader loader([](std::size_t call, const fs::path&) -> std::string {
        if (call == 1) throw std::runtime_error("generation failed");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return "Page " + std::to_string(call) + " of a scan.";
    });
    std::vector<std::string> labels;
    const auto report =
        pass(loader.captioner())
            .run(25, always(), [&](const CaptionPass::Report&, const std::string& label, const std::string&) {
                labels.push_back(label);
            });
    EXPECT_EQ(report.attempted, 1);
    // Files and pages are counted apart: one document, two pages. The lost page does not count as
    // a failure, because the document still got a caption.
    EXPECT_EQ(report.captioned, 1);
    EXPECT_EQ(report.pages, 2);
    EXPECT_EQ(report.failed, 0);
    EXPECT_GE(report.totalMS, 10);
    EXPECT_EQ(report.meanMS(), report.totalMS);
    EXPECT_EQ(labels, (std::vector<std::string>{"scan.pdf · page 1", "scan.pdf · page 3"}));
    EXPECT_EQ(stored(document), (StoredCaption{"Page 0 of a scan. Page 2 of a scan.", report.totalMS}));
    // A chunk's ord is 10000 plus the page number counted from 0, so the failed page leaves a gap
    // at 10001 and the third page keeps 10002.
    EXPECT_EQ(captionChunks(document), (std::vector<StoredChunk>{{10000, "Page 0 of a scan.", "test", 1},
                                                                 {10002, "Page 2 of a scan.", "test", 1}}));
}

TEST_F(CaptionPassTest, ACaptionWithoutAVectorIsStoredInItsScript) {
    const std::int64_t image = addImage("photo.png", 100);
    // A failed embedding must not lose the caption: the chunk is stored with its full-text row and
    // simply has no vector. The script hint is taken from the caption's own text.
    embedder_->fails = true;
    FakeCaptionLoader loader(FakeCaptionModel::replying("Кошка спит на диване."));
    const auto report = pass(loader.captioner()).run(25, always());
    EXPECT_EQ(report.captioned, 1);
    EXPECT_EQ(captionChunks(image), (std::vector<StoredChunk>{{10000, "Кошка спит на диване.", "", 1}}));
    EXPECT_EQ(embedder_->calls().at(0).scriptHint, "Cyrl");
}

TEST_F(CaptionPassTest, MissingFilesAtTheHeadGiveTheirTurnToTheNext) {
    std::vector<std::int64_t> images, documents;
    // The missing files are the largest of their kind, so both selections meet them first. If they
    // used up places, the limit of 5 would be spent before the files that exist; as it is, three
    // images and two documents are captioned.
    for (int i = 0; i < 4; ++i)
        images.push_back(addImage("gone" + std::to_string(i) + ".png", 900 + i, /*missing=*/true));
    for (int i = 0; i < 3; ++i) images.push_back(addImage("here" + std::to_string(i) + ".png", 500 + i));
    for (int i = 0; i < 5; ++i)
        documents.push_back(addDocument("gone" + std::to_string(i) + ".pdf", 400 + i, 1, "0", /*missing=*/true));
    for (int i = 0; i < 3; ++i) documents.push_back(addDocument("here" + std::to_string(i) + ".pdf", 100 + i, 1, "0"));
    FakeCaptionLoader loader(namingThePicture());
    const auto report = pass(loader.captioner()).run(5, always());
    EXPECT_EQ(report.attempted, 5);
    EXPECT_EQ(report.captioned, 5);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stored(images[i]), (StoredCaption{"", 0})) << "missing image " << i;
    for (int i = 4; i < 7; ++i) EXPECT_FALSE(stored(images[i]).caption.empty()) << "image " << i;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(stored(documents[i]), (StoredCaption{"", 0})) << "missing document " << i;
    // The two largest documents that exist take what the images left.
    EXPECT_TRUE(stored(documents[5]).caption.empty());
    EXPECT_FALSE(stored(documents[6]).caption.empty());
    EXPECT_FALSE(stored(documents[7]).caption.empty());
    // A run over nothing but missing files tries nothing and stores nothing.
    EXPECT_EQ(pass(loader.captioner()).run(3, always()).attempted, 1);
    // The run before this took here0.pdf, the last file that exists, so just the missing ones are
    // left. They are not marked as failed and stay selectable, which lets them be captioned should
    // they come back.
    EXPECT_EQ(pass(loader.captioner()).run(3, always()).attempted, 0);
    EXPECT_EQ(index_.store().imagesNeedingCaption(25).size(), 4u);
    EXPECT_EQ(index_.store().documentPagesNeedingCaption(25).size(), 5u);
}

// The application, the watcher and the indexer write the same database: no
// write transaction may be open while the model works.
TEST_F(CaptionPassTest, AnotherConnectionCanWriteWhileACaptionIsMade) {
    const std::int64_t image = addImage("photo.png", 200);
    const std::int64_t document = addDocument("scan.pdf", 100, 1, "0");
    std::vector<std::string> failures;
    // The write happens inside the model's call, on a second connection, once for the image and
    // once for the document's page. An error is collected here because the pass would count a
    // thrown one as a failed picture and hide its message.
    FakeCaptionLoader loader([&](std::size_t call, const fs::path&) {
        try {
            IndexStore other(index_.path());
            other.db().transaction([&] {
                other.db().run("UPDATE files SET name = ? WHERE id = ?;", {"renamed", call == 0 ? image : document});
            });
        } catch (const std::exception& error) {
            failures.push_back(error.what());
        }
        return std::string("A picture.");
    });
    const auto report = pass(loader.captioner()).run(25, always());
    EXPECT_EQ(report.captioned, 2);
    // The message is evaluated just when the expectation fails, so front() is never called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
}

TEST(CaptionPassReportTest, MeanIsWholeMillisecondsPerCaptionedFile) {
    // A count of zero or less gives 0 in place of a division. Otherwise the division is whole: 7
    // ms over 2 files gives 3.
    EXPECT_EQ((CaptionPass::Report{.captioned = 0, .totalMS = 90}).meanMS(), 0);
    EXPECT_EQ((CaptionPass::Report{.captioned = -1, .totalMS = 90}).meanMS(), 0);
    EXPECT_EQ((CaptionPass::Report{.captioned = 2, .totalMS = 7}).meanMS(), 3);
}

// Stopping: one image, then a two-page document. shouldContinue is asked
// before the image, before the document, before page 1 and before page 2.
struct StopRow {
    const char* name;
    int answers;  // questions answered true before the stop
    std::int64_t attempted, captioned, pages;
    bool imageCaptioned;
    StoredCaption document;
    // Whether the document is still offered to a later run.
    bool documentSelectable;
};

class CaptionPassStopTest : public CaptionPassTest, public ::testing::WithParamInterface<StopRow> {};

TEST_P(CaptionPassStopTest, KeepsWhatWasFinishedAndLeavesTheUntriedSelectable) {
    const StopRow& row = GetParam();
    const std::int64_t image = addImage("photo.png", 100);
    const std::int64_t document = addDocument("scan.pdf", 50, 2, "0,1");
    FakeCaptionLoader loader(FakeCaptionModel::replying("A scanned page."));
    const auto report = pass(loader.captioner()).run(25, firstAnswers(row.answers));
    // The model is loaded even when the first question is answered false: a selection that is not
    // empty is enough.
    EXPECT_EQ(loader.loads, 1);
    // With two true answers the document is entered but none of its pages is tried, so it counts
    // as neither attempted nor captioned. With three, page 1 is done, and the document is stored
    // with that page alone and leaves the selection.
    EXPECT_EQ(report.attempted, row.attempted);
    EXPECT_EQ(report.captioned, row.captioned);
    EXPECT_EQ(report.pages, row.pages);
    EXPECT_EQ(report.failed, 0);
    EXPECT_EQ(!stored(image).caption.empty(), row.imageCaptioned);
    EXPECT_EQ(stored(document).caption, row.document.caption);
    // The time of a real caption varies from run to run, so ms is compared just where nothing was
    // stored.
    if (row.document.caption.empty()) {
        EXPECT_EQ(stored(document).ms, 0);
    }
    EXPECT_EQ(index_.store().documentPagesNeedingCaption(25).size(), row.documentSelectable ? 1u : 0u);
}

// The last argument turns each row's name into the test's name, so names must be unique and hold
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Rows, CaptionPassStopTest,
                         ::testing::Values(StopRow{"beforeTheFirstImage", 0, 0, 0, 0, false, {"", 0}, true},
                                           StopRow{"beforeTheDocument", 1, 1, 1, 1, true, {"", 0}, true},
                                           StopRow{"beforeTheDocumentsFirstPage", 2, 1, 1, 1, true, {"", 0}, true},
                                           StopRow{
                                               "beforeItsSecondPage", 3, 2, 2, 2, true, {"A scanned page.", 0}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quarn
