/*
 * Works through the store's files that still need symbols, page by page: each file is read, its
 * symbols extracted, their outline embedded and the result saved. The query carries no cursor, so
 * run() moves on only because visit() saves something for a file on every path that returns, even
 * an unreadable one.
 */
#include "QuarnKit/Pipeline/SymbolPass.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "QuarnKit/Extract/Symbols.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/PathNames.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn {
namespace {

constexpr std::int64_t kPageSize = 200;
constexpr std::size_t kMaxFileBytes = 2'000'000;
// The indexing run uses the same bounds of 6000 lines and 1800 characters; change them together,
// or outlines will differ by the route that made them.
constexpr std::size_t kMaxLines = 6000;
constexpr std::size_t kMaxOutlineChars = 1800;
// Outlines are made of identifiers and English kind words.
constexpr const char* kOutlineScript = "Latn";

using Steady = std::chrono::steady_clock;

}  // namespace

SymbolPass::SymbolPass(IndexStore& store, std::shared_ptr<TextEmbedding> embedder)
    : store_(store), embedder_(std::move(embedder)) {}

SymbolPass::Report SymbolPass::run(std::int64_t limit, const Progress& progress) {
    Steady::time_point start = Steady::now();
    Report report;
    for (std::int64_t remaining = limit; remaining > 0;) {
        // With full pages, a limit of 450 asks for 200, 200 and then 50 files. Unreadable and
        // empty files use up the limit too.
        std::vector<IndexStore::FilePath> page = store_.filesNeedingSymbols(std::min(remaining, kPageSize));
        if (page.empty()) break;
        remaining -= static_cast<std::int64_t>(page.size());
        for (const IndexStore::FilePath& file : page) visit(file, report, progress);
    }
    report.elapsed = std::chrono::duration<double>(Steady::now() - start).count();
    return report;
}

void SymbolPass::visit(const IndexStore::FilePath& file, Report& report, const Progress& progress) {
    std::optional<std::string> text = read(file.path);
    if (!text) {
        saveEmpty(file.id);
        ++report.unreadable;
        return;
    }
    std::vector<Symbol> symbols = Symbols::extract(*text, file.path, kMaxLines);
    if (symbols.empty()) {
        saveEmpty(file.id);
        ++report.empty;
        return;
    }
    std::string outline = Symbols::outline(symbols, file.path, kMaxOutlineChars);
    std::optional<EmbeddingVector> vector = embedder_->embed(outline, std::string(kOutlineScript));
    // Counts the extracted symbols, not what the length-bounded outline shows.
    std::int64_t count = static_cast<std::int64_t>(symbols.size());
    if (vector) {
        store_.saveSymbols(file.id, outline, count, vector->values, vector->space);
    } else {
        // Without a vector the outline text is still saved, and the file counts as outlined.
        store_.saveSymbols(file.id, outline, count, std::nullopt, kOutlineScript);
    }
    ++report.outlined;
    report.symbols += count;
    if (progress) progress(report, std::string(PathNames::lastComponent(file.path)));
}

void SymbolPass::saveEmpty(std::int64_t fileID) { store_.saveSymbols(fileID, "", 0, std::nullopt, ""); }

std::optional<std::string> SymbolPass::read(const std::string& path) {
    std::optional<std::string> bytes =
        FileReader::read(path, kMaxFileBytes, FileReader::OverLimit::Refuse, FileReader::Links::Refuse);
    // Invalid UTF-8 ends like a failed read, so Symbols::extract gets only valid text.
    if (!bytes || !Text::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

}  // namespace quarn
