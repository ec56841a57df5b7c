// Feeds mutated copies of well-formed fixtures through every reader: bit
// flips, overwritten size and offset fields, cuts, repeats and insertions.
// The readers must neither crash nor trip the sanitizers; what they make of
// the damage is theirs to decide.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "Platform/Linux/FileDescriptor.hpp"
#include "Platform/RichText/RichText.hpp"
#include "QuarnKit/Extract/Extractor.hpp"
#include "QuarnKit/Extract/Lottie.hpp"
#include "QuarnKit/Extract/MiniZip.hpp"
#include "QuarnKit/Extract/XMLText.hpp"
#include "support/TempDir.hpp"
#include "support/ZipWriter.hpp"

namespace quarn {
namespace {

constexpr int kMutationsPerFixture = 5000;

// All edits draw from one generator, so what a round does depends on the seed and on each draw
// made before it. To replay round 300 of a fixture, start again from the same seed and run the
// rounds before it too. The draws are reduced with a modulo rather than a distribution, whose
// results may differ between standard libraries; the output of mt19937 itself is fixed by the
// standard.
class Mutator {
public:
    explicit Mutator(unsigned seed) : rng_(seed) {}

    // Works on its own copy, so the fixture stays whole and damage does not pile up from round to
    // round.
    std::string operator()(std::string bytes) {
        // One to four edits. A cut may leave nothing, and the loop then stops, because offset()
        // would divide by zero on an empty string.
        const int edits = 1 + static_cast<int>(rng_() % 4);
        for (int i = 0; i < edits && !bytes.empty(); ++i) edit(bytes);
        return bytes;
    }

private:
    // Gives a position from 0 to size - 1; the string must not be empty.
    std::size_t offset(const std::string& bytes) { return rng_() % bytes.size(); }

    void edit(std::string& bytes) {
        switch (rng_() % 6) {
            case 0: bytes[offset(bytes)] ^= static_cast<char>(1 << (rng_() % 8)); break;
            case 1: bytes[offset(bytes)] = static_cast<char>(rng_()); break;
            case 2: {  // a 32-bit field made interesting: zero, huge, or just wrong
                static const std::uint32_t values[] = {0, 1, 0xFFFFFFFF, 0x7FFFFFFF, 0x10000, 46};
                // Half the draws take a value from the table, half are random. The bytes go out
                // lowest first, the order ZIP headers use: 0x10000 is written as 00 00 01 00.
                std::uint32_t v = rng_() % 2 ? values[rng_() % std::size(values)] : static_cast<std::uint32_t>(rng_());
                const std::size_t at = offset(bytes);
                // Near the end only the part that fits is written: in a string of 10 bytes with at
                // = 8, just the two low bytes. The length never changes here.
                for (std::size_t k = 0; k < 4 && at + k < bytes.size(); ++k) bytes[at + k] = static_cast<char>(v >> (8 * k));
                break;
            }
            // The new length is below the old one, so at least one byte goes, and a draw of 0
            // empties the string.
            case 3: bytes.resize(offset(bytes)); break;
            case 4: {
                const std::size_t at = offset(bytes);
                // Repeats up to 63 bytes in place. substr stops at the end of the string by itself
                // and returns a copy, so inserting into the string it came from does no harm. A
                // length of 0 leaves the bytes as they were.
                bytes.insert(at, bytes.substr(at, rng_() % 64));
                break;
            }
            default: {
                std::string noise(1 + rng_() % 16, '\0');
                for (char& c : noise) c = static_cast<char>(rng_());
                // The 1 to 16 random bytes land before an existing byte, never after the last one.
                bytes.insert(offset(bytes), noise);
                break;
            }
        }
    }

    std::mt19937 rng_;
};

struct Fixture {
    const char* name;
    std::string fileName;
    std::string bytes;
    // Reads the mutated file (and its bytes); returns the text it made.
    std::function<std::string(const std::filesystem::path&, const std::string&)> read;
};

// Reads each entry the damaged directory lists, including those a document reader would not ask
// for, and drops the results. Bytes that do not open as an archive end the walk at once.
void readArchive(const std::string& bytes) {
    auto archive = MiniZip::fromBytes(bytes);
    if (!archive) return;
    for (const auto& [name, entry] : archive->entries()) (void)archive->read(name);
}

std::string lottieJSON() {
    return R"({"v":"5.7.4","fr":30,"ip":0,"op":90,"w":300,"h":300,"nm":"Main Scene",)"
           R"("markers":[{"cm":"bark"}],"layers":[{"nm":"hat","shapes":[{"nm":"brim","it":[{"nm":"band"}]}],)"
           R"("t":{"d":{"k":[{"s":{"t":"Hello"}}]}}}],"assets":[{"nm":"dog","layers":[{"nm":"headphones"}]}]})";
}

std::vector<Fixture> fixtures() {
    const std::string document = R"(<w:document xmlns:w="urn:w"><w:body><w:p><w:r><w:t>Hello</w:t></w:r></w:p>)"
                                 R"(<w:p><w:r><w:t xml:space="preserve"> world &amp; all</w:t></w:r></w:p></w:body></w:document>)";
    const std::string slide = R"(<p:sld xmlns:a="urn:a"><a:p><a:r><a:t>Title</a:t></a:r></a:p></p:sld>)";
    test::ZipWriter docx, storedDocx, xlsx, pptx, lottie;
    docx.deflated("[Content_Types].xml", "<Types/>").deflated("word/document.xml", document);
    storedDocx.stored("word/document.xml", document);  // mutations reach the XML parser
    xlsx.stored("xl/sharedStrings.xml", "<sst><si><t>alpha</t></si><si><r><t>b</t></r></si></sst>")
        .deflated("xl/worksheets/sheet1.xml", "<worksheet><c><v>1</v></c><c><is><t>x</t></is></c></worksheet>")
        .stored("xl/worksheets/sheet2.xml", "<worksheet><c><v>2</v></c></worksheet>");
    pptx.deflated("ppt/slides/slide1.xml", slide).stored("ppt/slides/slide2.xml", slide);
    lottie.stored("manifest.json", "{}").deflated("animations/a.json", lottieJSON());
    // The count after \bin tells a reader how many raw bytes to pass over, which makes it a good
    // target: eight bytes follow here, so a 3 changed into a 9 points beyond the end of the text.
    const std::string rtf = R"({\rtf1\ansi\ansicpg1252{\fonttbl{\f0 Times;}}{\*\generator x;}\f0 caf\'e9 )"
                            R"(\u8212?{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}\par{\pict\bin3 abc}end})";

    // Wraps one of the Extractor functions as a fixture's read. The same damage is read twice,
    // first from memory through readArchive(), then from the file by the reader itself. The inner
    // lambda holds a copy of the function pointer, so it stays valid once fixtures() has returned.
    auto extract = [](Extraction (*reader)(const std::filesystem::path&, const ExtractLimits&)) {
        return [reader](const std::filesystem::path& path, const std::string& bytes) {
            readArchive(bytes);
            return reader(path, ExtractLimits{}).text;
        };
    };
    return {
        {"docx", "f.docx", docx.bytes(), extract(Extractor::docx)},
        {"docx, stored", "f.docx", storedDocx.bytes(), extract(Extractor::docx)},
        {"xlsx", "f.xlsx", xlsx.bytes(), extract(Extractor::xlsx)},
        {"pptx", "f.pptx", pptx.bytes(), extract(Extractor::pptx)},
        {"lottie archive", "f.lottie", lottie.bytes(),
         [](const std::filesystem::path& path, const std::string&) {
             auto json = Lottie::animationJSON(path);
             return json ? Lottie::authoredText(*json) : std::string();
         }},
        {"lottie json", "f.json", lottieJSON(),
         [](const std::filesystem::path& path, const std::string& bytes) {
             (void)Extractor::isLottieJSON(path);
             return Lottie::authoredText(bytes);
         }},
        {"rtf", "f.rtf", rtf,
         [](const std::filesystem::path& path, const std::string& bytes) {
             (void)RichText::plainText(bytes);
             return Extractor::plain(path, Extractor::kTextLimit).text;
         }},
        {"xml", "f.svg", document,
         [](const std::filesystem::path&, const std::string& bytes) {
             return XMLText::collect(bytes, {"w:t"}, {"w:p"});
         }},
    };
}

TEST(MutationFuzz, DamagedInputNeverBreaksAReader) {
    test::TempDir dir;
    unsigned seed = 1;
    for (const Fixture& fixture : fixtures()) {
        SCOPED_TRACE(fixture.name);
        // Seeds follow the order of the table, so a failure comes back on the next run. A fixture
        // added in the middle shifts the seeds of those after it.
        Mutator mutate(seed++);
        const auto path = dir.write(fixture.fileName, "");
        // Rewritten in place: truncating to zero and closing would make the
        // file system flush the file to disk on every round.
        FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(file);
        int withText = 0;
        for (int i = 0; i < kMutationsPerFixture; ++i) {
            const std::string bytes = mutate(fixture.bytes);
            // Write first, then set the length. When a copy of 700 bytes follows one of 900, the
            // last 200 bytes of the old copy are still there until ftruncate removes them; without
            // it the file and the bytes in memory would differ.
            ASSERT_EQ(::pwrite(file.get(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            ASSERT_EQ(::ftruncate(file.get(), static_cast<off_t>(bytes.size())), 0);
            if (!fixture.read(path, bytes).empty()) ++withText;
        }
        // The damage must leave some copies readable, or the readers' deeper
        // paths were never reached.
        EXPECT_GT(withText, kMutationsPerFixture / 100);
    }
}

}  // namespace
}  // namespace quarn
