/*
 * Builds a fixed set of small files in memory and then writes them out. The add functions each put
 * their part into one map from relative path to bytes, and write() turns that map into folders and
 * files before it adds the acceptance corpus in a subfolder. The texts are literals without clock
 * or random input, and the wording matters: it decides which queries find a file.
 */
#include "support/SelfCheckCorpus.hpp"

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "support/AcceptanceCorpus.hpp"
#include "support/ImageFixtures.hpp"
#include "support/PdfFixtures.hpp"

namespace quarn::test::SelfCheckCorpus {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;  // relative path -> bytes

// Each entry makes one note, so adding or removing a course changes how many files speak of
// student feedback.
const char* const kCourses[] = {"algebra",   "biology",  "chemistry", "drama",     "economics", "french",
                                "geography", "history",  "italian",   "journalism", "kinesiology", "latin",
                                "music",     "nutrition", "optics",   "philosophy", "quantum physics",
                                "rhetoric",  "sculpture", "statistics", "theology",  "urban design",
                                "viticulture", "welding"};

// The searched words stand in both the PDFs' names and their text, while the notes are named only
// by number and so must be found by their content.
void addFeedback(Files& files) {
    const char* const terms[] = {"Autumn", "Spring", "Summer", "Winter"};
    for (const char* term : terms) {
        files[std::string("feedback/Student Feedback ") + term + ".pdf"] = pdfOf({PdfPageSpec{
            .text = std::string("Student feedback, ") + term + " term\n"
                    "Summary of the student feedback survey for every course.\n"
                    "Students rated the lectures, the tutorials and the feedback on their essays."}});
    }
    // Numbers follow the order of the array: "course 1.txt" is about algebra.
    int number = 1;
    for (const char* course : kCourses) {
        files["feedback/notes/course " + std::to_string(number++) + ".txt"] =
            std::string("Course review: ") + course + ".\n"
            "The student feedback for " + course + " asks for more worked examples, and the students "
            "praised the written feedback on their coursework.\n";
    }
}

// The sentences are full of words that begin like the names, such as bakery, balance and batch
// beside "Max Ba", so prefix matches occur in many places. Two of the first seven are about Max
// Bauer, though their files are named "max ba" as well.
void addPeople(Files& files) {
    const char* const maxBa[] = {
        "Max Ba joined the rowing club in March and trains on the river every morning.",
        "Call with Max Ba about the bakery lease; Max Ba will send the signed copy.",
        "Max Bauer batch report: the max batch size is 64 before the oven overflows.",
        "Max Ba's bank balance for the bakery, with the max balance allowed on the account.",
        "Max Bauer basketball practice moves to the school hall on Thursdays.",
        "Max Ba baseline measurements for the bathroom renovation.",
        "Max Ba planted the bamboo hedge along the back fence.",
    };
    int number = 1;
    for (const char* text : maxBa) files["people/max ba " + std::to_string(number++) + ".txt"] = std::string(text) + "\n";
    const char* const maxBeg[] = {
        "Max Begum begins the beginner pottery course in May.",
        "Notes from Max Begum on beginning the garden beds.",
        "Max Begum: the beginning of the choir season.",
    };
    // Counting starts again at 1; the paths stay distinct because this series is named "max
    // begum".
    number = 1;
    for (const char* text : maxBeg) files["people/max begum " + std::to_string(number++) + ".txt"] = std::string(text) + "\n";
}

// Single files on separate subjects. The invoice and the tax return each have a plain note beside
// the PDF, so their words turn up in two file types.
void addTopics(Files& files) {
    files["finance/Renovation Invoice.pdf"] = pdfOf({PdfPageSpec{
        .text = "Renovation invoice 2024-117\nKitchen renovation: tiles, plumbing and labour.\nTotal due in 30 days."}});
    files["finance/renovation invoice notes.txt"] = "The renovation invoice from the builder is paid in two parts.\n";
    files["finance/Income Tax Return.pdf"] = pdfOf({PdfPageSpec{
        .text = "Income tax return\nTaxable income, deductions and the income tax owed for the year."}});
    files["finance/income tax notes.md"] = "# Income tax\n\nReceipts to keep for the income tax return.\n";
    files["finance/Bank Statement March.pdf"] = pdfOf({PdfPageSpec{
        .text = "Bank statement for March\nOpening balance, card payments, transfers and the closing balance."}});
    files["study/french revolution.md"] =
        "# The French Revolution\n\nThe French revolution began in 1789 with the storming of the Bastille.\n";
    files["study/flashcards.txt"] = "Flashcards for the anatomy exam: one card per muscle, front and back.\n";
    // The rare word is repeated in the text as well as in the name.
    files["study/myofibers.txt"] =
        "Myofibers are the long cells of skeletal muscle; myofibers hold the myofibrils that contract.\n";
    files["code/tsconfig.json"] = "{\n  \"compilerOptions\": {\n    \"strict\": true,\n    \"target\": \"es2022\"\n  }\n}\n";
}

// The words are drawn as pixels; the file name is the only place where they stand as characters.
void addScans(Files& files) {
    files["scans/parking ticket.png"] = encodeImage(bitmapOfText("PARKING\nTICKET", 640, 220, 64), ImageFormat::Png);
    files["scans/boarding pass.png"] = encodeImage(bitmapOfText("BOARDING\nPASS", 640, 220, 64), ImageFormat::Png);
    files["scans/library card.png"] = encodeImage(bitmapOfText("LIBRARY\nCARD", 640, 220, 64), ImageFormat::Png);
}

}  // namespace

void write(const fs::path& root) {
    // Two entries with the same path would leave one file, since the later assignment replaces the
    // earlier, so paths must be unique across the add functions.
    Files files;
    addFeedback(files);
    addPeople(files);
    addTopics(files);
    addScans(files);
    for (const auto& [relative, bytes] : files) {
        const fs::path path = root / relative;
        // Folders that exist already are accepted; a failure throws filesystem_error, which is a
        // std::runtime_error too.
        fs::create_directories(path.parent_path());
        // Truncating lets a second run replace the files of the first, but files under other names
        // in `root` stay.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        // The flush brings out errors that buffering hides, such as a full disk, and it also fails
        // if the file never opened. Left to the stream's destructor, such an error would go
        // unnoticed.
        if (!out.flush()) throw std::runtime_error("SelfCheckCorpus: cannot write " + path.string());
    }
    AcceptanceCorpus::write(root / "acceptance");
}

}  // namespace quarn::test::SelfCheckCorpus
