// The image captioner with a scripted model: reply cleaning, the pictures it
// renders for PDF pages and drawings, the temporary files those live in, and
// loading.
#include "QuarnML/Captioner.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "Platform/Imaging/ImageDecoder.hpp"
#include "Platform/Linux/FileDescriptor.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TempDir.hpp"
#include "tests/QuarnML/FakeCaptionModel.hpp"

namespace quarn {
namespace {

namespace fs = std::filesystem;
using test::FakeCaptionLoader;
using test::FakeCaptionModel;

// The blue square covers only the top-left 10 by 10 units, so in any larger drawing the
// bottom-right corner stays unpainted. The page and drawing test reads its background colour from
// there.
std::string svgOfSize(int width, int height) {
    return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(width) + "' height='" +
           std::to_string(height) + "'><rect x='0' y='0' width='10' height='10' fill='blue'/></svg>";
}

// A drawing padded with a comment to exactly `bytes` bytes.
std::string svgOfBytes(std::size_t bytes) {
    // The fixed parts take 67 and 9 bytes, so `bytes` must be at least 76. A smaller value would
    // wrap the unsigned subtraction below and ask for an enormous string.
    const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><!--";
    const std::string tail = "--></svg>";
    return head + std::string(bytes - head.size() - tail.size(), ' ') + tail;
}

std::optional<Bitmap> decodedPng(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // The braces matter: with parentheses around the two iterators this line could be parsed as a
    // function declaration instead of a string built from the stream.
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return ImageDecoder::decode(bytes, ImageDecoder::kMaxDecodedPixels);
}

// True iff `name` is `prefix`, an upper-case version-4 UUID and ".png".
bool isRandomName(const std::string& name, std::string_view prefix) {
    // substr throws when its start lies past the end, so the start is clamped to the length of
    // `name`. A name shorter than the prefix then gives an empty view and fails the checks below
    // instead of ending the test with an exception.
    const std::string_view uuid = std::string_view(name).substr(std::min(prefix.size(), name.size()));
    if (!name.starts_with(prefix) || uuid.size() != 36 + 4 || !uuid.ends_with(".png")) return false;
    for (std::size_t i = 0; i < 36; ++i) {
        // Dashes split the 36 characters into groups of 8, 4, 4, 4 and 12. The test below fails
        // both when a dash is missing from one of these places and when one turns up anywhere
        // else.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (uuid[i] == '-') ||
            (!dash && std::string_view("0123456789ABCDEF").find(uuid[i]) == std::string_view::npos))
            return false;
    }
    // Index 14 opens the third group and holds the version digit. Index 19 opens the fourth and
    // holds the variant, which a version-4 UUID limits to 8, 9, A or B.
    return uuid[14] == '4' && std::string_view("89AB").find(uuid[19]) != std::string_view::npos;
}

// Lists direct children only, in no particular order, and throws if the folder does not exist.
// Callers use it just to ask whether anything is left.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
    return found;
}

// Points TMPDIR at a private folder, so that whatever a render leaves behind can be found by
// listing that folder. Inputs go under "files/", a sibling of "tmp", and therefore never count as
// leftovers.
class CaptionerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temporary());
        environment_.set("TMPDIR", temporary().string());
    }

    fs::path temporary() const { return dir_.path() / "tmp"; }
    fs::path write(const std::string& name, std::string_view bytes) const { return dir_.write("files/" + name, bytes); }
    // The file name is fixed, so two calls within one test yield the same path. A test needing
    // several pages puts them all in one call.
    fs::path pdf(const std::vector<test::PdfPageSpec>& pages) const { return write("doc.pdf", test::pdfOf(pages)); }

    test::TempDir dir_;
    test::ScopedEnvironment environment_;
};

TEST(CaptionerTidyTest, CleansRepliesAsTheTableSays) {
    struct Row {
        const char* name;
        std::string reply;
        std::string expected;
    };
    const std::string sentence45 = std::string(44, 'a') + ".";
    const std::string sentence41 = std::string(40, 'b') + ".";
    const std::string sentence40 = std::string(39, 'c') + ".";
    // Makes 41 bytes but only 21 characters. Counting bytes would exceed the limit of 40 and cut
    // off the text after the stop, so this row fails if the count is ever taken on the raw string.
    const std::string accents21 = [] {
        std::string text;
        for (int i = 0; i < 20; ++i) text += "\xC3\xA9";  // é: two bytes, one character
        return text + ".";
    }();
    // The rows together fix the order of steps: markers go first, then outer white space, then one
    // lead phrase, then an unfinished tail. "this image is " shows why order matters: trimming
    // removes the space that the phrase needs to match, so the words stay. The tail is cut only if
    // the text up to and including the last full stop is longer than 40 characters: 41 cuts, 40
    // does not.
    const std::vector<Row> rows{
        {"lead phrase in its own case and an end marker",
         "The image shows A red bicycle leaning against a wall.<end_of_utterance>",
         "A red bicycle leaning against a wall."},
        {"phrase in any case, no full stop: nothing cut", "In This Image, two cats sleep on a sofa",
         "two cats sleep on a sofa"},
        {"unfinished sentence after a stop at 45 goes", sentence45 + " and then the dog wen", sentence45},
        {"a stop at 30 keeps the fragment", std::string(29, 'd') + ". and then the dog went a",
         std::string(29, 'd') + ". and then the dog went a"},
        {"41 characters up to the stop are longer than 40", sentence41 + " but", sentence41},
        {"exactly 40 characters are not", sentence40 + " but", sentence40 + " but"},
        {"characters, not bytes, are counted", accents21 + " and more", accents21 + " and more"},
        {"phrase 6 without its closing space stays", "A photo of what this image is", "A photo of what this image is"},
        {"the whole phrase 6 alone is trimmed first and stays", "this image is ", "this image is"},
        {"every marker, wherever it is", "A cat<|im_end|> sits<eos> on a mat.<end_of_utterance><eos>",
         "A cat sits on a mat."},
        {"trimmed before the phrase is looked for", " \n\tthe image is a map of Paris.\n", "a map of Paris."},
        {"at most one phrase goes", "The image shows the image shows a fox.", "the image shows a fox."},
        {"a longer phrase in table order", "This image appears to be a bar chart.", "a bar chart."},
        {"the phrase with a comma", "In the image, a boat.", "a boat."},
        {"the last phrase", "THE PICTURE SHOWS a bridge.", "a bridge."},
        {"nothing but markers and space", "  <end_of_utterance>\n", ""},
        {"white space left after the phrase and the cut",
         "The image features   a lamp. " + std::string(40, 'e') + ". x", "a lamp. " + std::string(40, 'e') + "."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Captioner::tidy(row.reply), row.expected);
    }
}

TEST_F(CaptionerTest, RendersPagesAndDrawingsAtTheirSidesOnWhite) {
    struct Row {
        const char* name;
        std::function<std::optional<TemporaryFile>()> render;
        const char* prefix;
        int width, height;
    };
    // Both pages live in one document, so the page index is tested along with the scaling. Page 0
    // is upright and page 1 is the same sheet on its side.
    const fs::path letter = pdf({{.width = 612, .height = 792}, {.width = 792, .height = 612}});
    const fs::path wide = write("wide.svg", svgOfSize(1000, 200));
    const fs::path tall = write("tall.svg", svgOfSize(3, 3000));
    // The longer side becomes the requested length and the other follows in proportion: 612 * 896
    // / 792 = 692.4 gives 692, and 200 * 512 / 1000 = 102.4 gives 102. For the 3 by 3000 drawing
    // the short side works out at 0.512 and must still be one pixel, since a picture with no width
    // could not be encoded.
    const std::vector<Row> rows{
        {"letter page", [&] { return Captioner::rasterizePDFPage(letter, 0, 896); }, "quarn-page-", 692, 896},
        {"landscape page", [&] { return Captioner::rasterizePDFPage(letter, 1, 896); }, "quarn-page-", 896, 692},
        {"wide drawing", [&] { return Captioner::rasterizeSVG(wide, 512); }, "quarn-caption-", 512, 102},
        {"a side below one pixel becomes one", [&] { return Captioner::rasterizeSVG(tall, 512); }, "quarn-caption-", 1,
         512},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared outside the inner block because the path is needed once the TemporaryFile that
        // owns the file is gone.
        fs::path path;
        {
            // `file` owns the picture on disk. Leaving this block destroys it, and the check after
            // the block relies on that to show that the file is deleted with its owner.
            const auto file = row.render();
            ASSERT_TRUE(file);
            path = file->path();
            EXPECT_EQ(path.parent_path(), temporary());
            EXPECT_TRUE(isRandomName(path.filename().string(), row.prefix)) << path;
            struct stat st {};
            // lstat does not follow symbolic links, so a link to a regular file would fail the
            // next check.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            // The mask keeps the permission bits alone. Only the owner may read or write the
            // picture, which can show the contents of a private document.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            const auto picture = decodedPng(path);
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->width, row.width);
            EXPECT_EQ(picture->height, row.height);
            // The bottom-right corner is background: white, opaque.
            const auto* corner = picture->rgba.data() + picture->rgba.size() - 4;
            // Converting the bytes to int makes a mismatch print as numbers instead of characters.
            // The fourth value is alpha, so a transparent background fails even if its colour is
            // white.
            EXPECT_EQ(std::vector<int>(corner, corner + 4), (std::vector<int>{255, 255, 255, 255}));
        }
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(CaptionerTest, RefusesWhatCannotBeRendered) {
    const fs::path twoPages = pdf(test::blankPages(2));
    struct Row {
        const char* name;
        std::function<std::optional<TemporaryFile>()> render;
    };
    // Each input is refused with an empty optional, not an exception, which would fail the test.
    // Files named inside a lambda are written only when its row runs. With two pages the valid
    // indices are 0 and 1, so -1 and 2 lie just outside either end.
    const std::vector<Row> rows{
        {"page -1", [&] { return Captioner::rasterizePDFPage(twoPages, -1, 896); }},
        {"page equal to the page count", [&] { return Captioner::rasterizePDFPage(twoPages, 2, 896); }},
        {"not a PDF", [&] { return Captioner::rasterizePDFPage(write("fake.pdf", "hello"), 0, 896); }},
        {"missing PDF", [&] { return Captioner::rasterizePDFPage(dir_.path() / "none.pdf", 0, 896); }},
        {"drawing of 8,000,000 bytes",
         [&] { return Captioner::rasterizeSVG(write("big.svg", svgOfBytes(8'000'000)), 512); }},
        {"drawing without a size",
         [&] {
             return Captioner::rasterizeSVG(write("nosize.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"), 512);
         }},
        {"not a drawing", [&] { return Captioner::rasterizeSVG(write("text.svg", "plain words"), 512); }},
        {"a folder", [&] { return Captioner::rasterizeSVG(dir_.path(), 512); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(row.render());
    }
    // One byte less than the refused drawing and otherwise built the same way, so the refusal
    // above comes from the size and not from the content. The returned file is destroyed within
    // this statement, before the folder is listed.
    EXPECT_TRUE(Captioner::rasterizeSVG(write("fits.svg", svgOfBytes(7'999'999)), 512));
    EXPECT_TRUE(entries(temporary()).empty());
}

// A drawing too large to caption used to be read whole before its size was
// checked. Reading a file raises IN_ACCESS; opening it does not.
TEST_F(CaptionerTest, AnOversizeDrawingIsNotRead) {
    struct Row {
        std::size_t bytes;
        bool read;
    };
    // The second row is the control. Without it, a watch that never reported anything would pass
    // the first row too.
    for (const Row row : {Row{8'000'000, false}, Row{7'999'999, true}}) {
        SCOPED_TRACE(row.bytes);
        const fs::path drawing = write("drawing.svg", svgOfBytes(row.bytes));
        // IN_NONBLOCK is needed for the oversize row: with no event queued, read returns -1 at
        // once instead of waiting forever. Each row opens its own descriptor, so events from one
        // cannot be counted in the other.
        FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        ASSERT_TRUE(watch);
        // The watch is added after the drawing is written and before it is rendered, so only the
        // rendering can raise an event.
        ASSERT_GE(::inotify_add_watch(watch.get(), drawing.c_str(), IN_ACCESS), 0);
        (void)Captioner::rasterizeSVG(drawing, 512);
        // The kernel writes inotify_event records into the buffer, hence the alignment. Their
        // contents are not examined; it is enough that some bytes arrived.
        alignas(inotify_event) char buffer[4096];
        const ssize_t got = ::read(watch.get(), buffer, sizeof buffer);
        EXPECT_EQ(got > 0, row.read);
    }
}

TEST_F(CaptionerTest, AnUnloadedCaptionerNeverLoadsItself) {
    FakeCaptionLoader loader(FakeCaptionModel::replying("A fox."));
    const auto captioner = loader.captioner();
    EXPECT_FALSE(captioner->isLoaded());
    // The picture itself is valid, so the missing model is the only reason for the empty result. A
    // caller has to call load() first, because caption() does not do it.
    EXPECT_FALSE(captioner->caption(write("a.png", test::encodeImage(Bitmap(8, 8), test::ImageFormat::Png))));
    EXPECT_EQ(loader.loads, 0);
    EXPECT_FALSE(captioner->isLoaded());
    EXPECT_TRUE(loader.model->requests().empty());
}

TEST_F(CaptionerTest, LoadsOnceAndReportsAFailureAsModelUnavailable) {
    FakeCaptionLoader loader(FakeCaptionModel::replying("A fox."));
    // The loader fails first and succeeds later on the same captioner, to show that a failed load
    // leaves it unloaded but still able to try again.
    loader.fails = true;
    const auto captioner = loader.captioner("someone/tiny-vlm");
    captioner->setLocalOnly(true);
    try {
        captioner->load();
        // Reached only if load() returns normally. An exception of another type is not caught here
        // and fails the test by itself.
        ADD_FAILURE() << "the load did not fail";
    } catch (const Captioner::Failure& failure) {
        EXPECT_EQ(failure.kind(), Captioner::Failure::Kind::modelUnavailable);
        EXPECT_EQ(failure.text(), "no weights in the folder");
        EXPECT_STREQ(failure.what(), "caption model unavailable: no weights in the folder");
    }
    EXPECT_FALSE(captioner->isLoaded());
    loader.fails = false;
    captioner->load();
    captioner->load();
    EXPECT_TRUE(captioner->isLoaded());
    // Three calls to load() reach the loader twice: the failed attempt counts, the next one
    // succeeds, and the last finds the model loaded and does nothing.
    EXPECT_EQ(loader.loads, 2);
    EXPECT_EQ(loader.lastModelID, "someone/tiny-vlm");
    EXPECT_TRUE(loader.lastLocalOnly);
    EXPECT_EQ(captioner->modelID(), "someone/tiny-vlm");
    EXPECT_EQ(Captioner::defaultModelID, "HuggingFaceTB/SmolVLM2-500M-Video-Instruct-mlx");
}

TEST_F(CaptionerTest, CaptionsAPictureFileAsItIsWithThePromptAndBudget) {
    // The reply carries a lead phrase and an end marker, so the expected "a fox." also shows that
    // caption() passes the model's answer through tidy().
    FakeCaptionLoader loader(
        FakeCaptionModel::sleepingThen(std::chrono::milliseconds(20), "The image shows a fox.<eos>"));
    const auto captioner = loader.captioner();
    captioner->load();
    const fs::path png = write("fox.png", test::encodeImage(Bitmap(8, 8), test::ImageFormat::Png));
    const auto caption = captioner->caption(png);
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text, "a fox.");
    // Only a lower bound can be checked: the model sleeps for at least 20 ms, and a busy machine
    // may take much longer.
    EXPECT_GE(caption->latencyMS, 20);
    const auto requests = loader.model->requests();
    ASSERT_EQ(requests.size(), 1u);
    // A picture file is handed to the model under its own path, with no temporary copy, unlike PDF
    // pages and drawings.
    EXPECT_EQ(requests[0].picture, png);
    EXPECT_EQ(requests[0].text,
              "Describe this image in one sentence, naming the main objects and what they are doing.");
    EXPECT_EQ(requests[0].parameters.maxTokens, 80u);
    EXPECT_EQ(requests[0].parameters.prefillStep, 512u);
}

TEST_F(CaptionerTest, TheRenderedPictureIsGoneWhateverTheOutcome) {
    struct Outcome {
        const char* name;
        FakeCaptionModel::Script script;
        bool captioned;
    };
    // The reply in the second row is nothing but a marker. tidy() leaves an empty string, and
    // caption() reports that as no caption. A failed generation also ends in an empty result and
    // not in an exception.
    const std::vector<Outcome> outcomes{
        {"a caption", FakeCaptionModel::replying("A chart of sales."), true},
        {"an empty reply", FakeCaptionModel::replying("<end_of_utterance>"), false},
        {"a failed generation", FakeCaptionModel::failing(), false},
    };
    const fs::path document = pdf(test::blankPages(1));
    // The upper-case extension checks that drawings are recognised whatever the case of their
    // suffix.
    const fs::path drawing = write("Logo.SVG", svgOfSize(40, 40));
    for (const auto& outcome : outcomes) {
        // Runs every outcome on a PDF page and on a drawing, which has no page number. A new
        // loader for each pair keeps the request count at exactly one.
        for (const auto& [file, page] :
             std::vector<std::pair<fs::path, std::optional<std::int64_t>>>{{document, 0}, {drawing, {}}}) {
            SCOPED_TRACE(std::string(outcome.name) + " of " + file.filename().string());
            FakeCaptionLoader loader(outcome.script);
            const auto captioner = loader.captioner();
            captioner->load();
            EXPECT_EQ(captioner->caption(file, page).has_value(), outcome.captioned);
            const auto requests = loader.model->requests();
            ASSERT_EQ(requests.size(), 1u);
            // Together with the exists() check below, this bounds the life of the file: present
            // while the model handles the request, gone by the time caption() has returned.
            EXPECT_TRUE(requests[0].pictureExisted);
            EXPECT_EQ(requests[0].picture.parent_path(), temporary());
            EXPECT_FALSE(fs::exists(requests[0].picture));
            EXPECT_TRUE(entries(temporary()).empty());
        }
    }
}

TEST_F(CaptionerTest, NoPictureNoRequest) {
    FakeCaptionLoader loader(FakeCaptionModel::replying("A page."));
    const auto captioner = loader.captioner();
    captioner->load();
    const fs::path document = pdf(test::blankPages(2));
    EXPECT_FALSE(captioner->caption(document, 2));
    EXPECT_FALSE(captioner->caption(document, -1));
    EXPECT_FALSE(captioner->caption(write("huge.svg", svgOfBytes(8'000'000))));
    // Must come before the last call, which does reach the model. That call uses a valid page of
    // the same document, so the refusals above were not caused by a broken setup.
    EXPECT_TRUE(loader.model->requests().empty());
    EXPECT_TRUE(captioner->caption(document, 1));
}

TEST_F(CaptionerTest, CaptionsRunOneAtATime) {
    // The 5 ms sleep keeps each generation running long enough for the four threads to overlap if
    // nothing held them back.
    FakeCaptionLoader loader(FakeCaptionModel::sleepingThen(std::chrono::milliseconds(5), "A fox."));
    const auto captioner = loader.captioner();
    captioner->load();
    const fs::path png = write("fox.png", test::encodeImage(Bitmap(8, 8), test::ImageFormat::Png));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) EXPECT_TRUE(captioner->caption(png));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(loader.model->requests().size(), 20u);
    // Four threads with five captions each make 20 requests, yet no two may be inside the model at
    // once. Callers can therefore share a captioner between threads, at the price of waiting their
    // turn.
    EXPECT_EQ(loader.model->maxRunning(), 1);
}

}  // namespace
}  // namespace quarn
