#include "QuarnKit/Extract/IWork.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <variant>
#include <vector>

#include "Platform/Files/DirectoryEnumerator.hpp"
#include "QuarnKit/Extract/IWA.hpp"
#include "QuarnKit/Extract/MiniZip.hpp"
#include "QuarnKit/Extract/Proto.hpp"
#include "Platform/Files/FileReader.hpp"
#include "QuarnKit/Support/Text.hpp"

namespace quarn::IWork {
namespace {

namespace fs = std::filesystem;

// Inflated bytes a whole document may produce; also the most read of any one
// archive file in a package.
constexpr std::int64_t kInflateBudget = 0x3000000;

constexpr std::string_view kIndexPrefix = "Index/";
constexpr std::string_view kArchiveSuffix = ".iwa";

constexpr std::uint64_t kTextMessage = 2001;
constexpr std::uint64_t kTextListMessage = 6005;
constexpr std::uint64_t kTextField = 3;

bool isIndexEntry(std::string_view name) {
    return name.starts_with(kIndexPrefix) && name.ends_with(kArchiveSuffix);
}

// The archive entries of the package folder `package`: the relative paths
// below its Index folder that end in ".iwa" (as deep as the walk goes,
// DirectoryEnumerator::kMaxDepth), sorted, each after "Index/".
std::vector<std::string> packageEntries(const fs::path& package) {
    std::vector<std::string> names;
    const fs::path index = package / "Index";
    std::error_code ec;
    // The Index folder itself must not be a link: nothing in a package is
    // followed out of it.
    if (!fs::is_directory(fs::symlink_status(index, ec))) return names;
    auto walk = DirectoryEnumerator::open(index, DirectoryEnumerator::Hidden::Include);
    if (!walk) return names;
    while (auto entry = walk->next()) {
        if (entry->name.ends_with(kArchiveSuffix)) names.push_back(std::string(kIndexPrefix) + walk->relativePath());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Where a document's archive files come from: a package folder or a zip file.
class Container {
public:
    static std::optional<Container> open(const fs::path& path) {
        std::error_code ec;
        if (fs::is_directory(path, ec)) return Container(path);
        if (auto zip = MiniZip::open(path)) return Container(std::move(*zip));
        return std::nullopt;
    }

    // The archive entry names, each starting "Index/" and ending ".iwa",
    // sorted ascending.
    std::vector<std::string> indexEntries() const {
        if (const auto* zip = std::get_if<MiniZip>(&source_)) return zip->names(isIndexEntry);
        return packageEntries(std::get<fs::path>(source_));
    }

    // The bytes of the archive entry `name`; nothing when it cannot be read
    // (in a package: when it is not a regular file).
    std::optional<std::string> read(const std::string& name) const {
        if (const auto* zip = std::get_if<MiniZip>(&source_)) return zip->read(name);
        return FileReader::read(std::get<fs::path>(source_) / name, std::size_t(kInflateBudget));
    }

private:
    explicit Container(fs::path package) : source_(std::move(package)) {}
    explicit Container(MiniZip zip) : source_(std::move(zip)) {}

    std::variant<fs::path, MiniZip> source_;
};

// A text piece as kept: line and paragraph separators become "\n", object
// replacement characters go, and the ends are trimmed.
std::string cleaned(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        std::string_view rest = raw.substr(i);
        if (rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
            out += '\n';
            i += 3;
        } else if (rest.starts_with("\uFFFC")) {
            i += 3;
        } else {
            out += raw[i++];
        }
    }
    return Text::trimmed(out);
}

// The text pieces of one document, gathered message by message.
class TextGatherer {
public:
    explicit TextGatherer(std::size_t limit) : limit_(limit) {}

    bool full() const { return total_ >= limit_; }
    bool empty() const { return pieces_.empty(); }

    // The body handed to IWA::archives for one archive stream.
    void message(std::string_view stream, std::uint64_t type, std::size_t start, std::size_t end) {
        if (full()) return;
        if (type == kTextMessage) {
            forEachText(stream, start, end, [&](std::size_t from, std::size_t to) {
                offer(stream.substr(from, to - from));
            });
        } else if (type == kTextListMessage) {
            forEachText(stream, start, end, [&](std::size_t from, std::size_t to) {
                forEachText(stream, from, to, [&](std::size_t s, std::size_t e) {
                    offer(stream.substr(s, e - s));
                });
            });
        }
    }

    std::string joined() const {
        std::string text;
        for (std::size_t i = 0; i < pieces_.size(); ++i) {
            if (i > 0) text += '\n';
            text += pieces_[i];
        }
        return text;
    }

private:
    // Calls `f` with the range of every length-delimited field 3 of the
    // message stream[start, end).
    template <typename F>
    static void forEachText(std::string_view stream, std::size_t start, std::size_t end, F&& f) {
        Proto::walk(stream, start, end, {}, [&](std::uint64_t field, std::size_t from, std::size_t to) {
            if (field == kTextField) f(from, to);
        });
    }

    // Keeps one candidate string (empty ones come out blank and are dropped).
    void offer(std::string_view bytes) {
        if (!Text::isValidUTF8(bytes)) return;
        std::string piece = cleaned(bytes);
        if (piece.empty() || !seen_.insert(piece).second) return;
        total_ += Text::graphemeCount(piece);
        pieces_.push_back(std::move(piece));
    }

    const std::size_t limit_;
    std::vector<std::string> pieces_;
    std::unordered_set<std::string> seen_;
    std::size_t total_ = 0;
};

}  // namespace

std::optional<Contents> read(const fs::path& path, std::size_t limit) {
    auto container = Container::open(path);
    if (!container) return std::nullopt;

    TextGatherer gatherer(limit);
    std::int64_t budget = kInflateBudget;
    int slides = 0;
    for (const std::string& name : container->indexEntries()) {
        std::string_view rest = std::string_view(name).substr(kIndexPrefix.size());
        if (rest.starts_with("Slide-")) ++slides;
        if (rest.starts_with("TemplateSlide") || rest.starts_with("MasterSlide")) continue;
        if (gatherer.full() || budget <= 0) continue;
        auto bytes = container->read(name);
        if (!bytes) continue;
        auto stream = IWA::inflate(*bytes, std::size_t(budget));
        if (!stream) continue;
        budget -= std::int64_t(stream->size());
        IWA::archives(*stream, [&](std::uint64_t type, std::size_t start, std::size_t end) {
            gatherer.message(*stream, type, start, end);
        });
    }
    if (gatherer.empty() && slides == 0) return std::nullopt;
    return Contents{gatherer.joined(), slides};
}

}  // namespace quarn::IWork
