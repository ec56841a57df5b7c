#include "Platform/RichText/RichText.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace quarn::RichText {
namespace {

constexpr int kDefaultCodePage = 1252;
constexpr std::size_t kMaxWordLength = 32;
constexpr std::size_t kMaxParameterDigits = 10;
// Undecoded bytes are handed to the converter at least this often, which keeps
// ICU's 32-bit lengths safe on any input.
constexpr std::size_t kMaxPendingBytes = std::size_t{1} << 20;

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

constexpr int kMacRoman = 10000;

// ICU's converter for a Windows or Mac code page number; Windows-1252 when
// ICU knows none by that number. Windows' own tables come first: ICU's "cp"
// names of some numbers (949, 950, 874) are IBM's code pages.
Converter openCodePage(int codePage) {
    const std::string number = std::to_string(codePage);
    const std::string names[] = {codePage == kMacRoman ? "macintosh" : "windows-" + number, "cp" + number,
                                 "ibm-" + number, "windows-1252"};
    for (const std::string& name : names) {
        UErrorCode status = U_ZERO_ERROR;
        Converter converter(ucnv_open(name.c_str(), &status));
        if (U_SUCCESS(status) && converter) return converter;
    }
    return nullptr;
}

// The code page of a font's \fcharset; 0 for the sets that take the
// document's (ANSI 0, default 1, symbol 2) and for those not known.
int charsetCodePage(long long charset) {
    switch (charset) {
        case 77: return kMacRoman;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        default: return 0;
    }
}

// Whether `byte` starts a two-byte character in `codePage`; false for
// every single-byte code page.
bool isLeadByte(int codePage, unsigned char byte) {
    switch (codePage) {
        case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
        case 936: case 949: case 950: return byte >= 0x81 && byte <= 0xFE;
        default: return false;
    }
}

const std::unordered_set<std::string_view>& skippedDestinations() {
    static const std::unordered_set<std::string_view> names{
        "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "fldinst", "listtable",
        "listoverridetable", "revtbl", "rsidtbl", "xmlnstbl", "themedata", "colorschememapping",
        "datastore", "latentstyles", "generator", "filetbl", "shpinst", "nonshppict",
    };
    return names;
}

// Control words that stand for one character.
const std::unordered_map<std::string_view, char32_t>& specials() {
    static const std::unordered_map<std::string_view, char32_t> table{
        {"par", U'\n'},       {"line", U'\n'},      {"row", U'\n'},       {"sect", U'\n'},
        {"page", U'\n'},      {"tab", U'\t'},       {"cell", U'\t'},      {"emdash", 0x2014},
        {"endash", 0x2013},   {"emspace", 0x2003},  {"enspace", 0x2002},  {"qmspace", 0x2005},
        {"bullet", 0x2022},   {"lquote", 0x2018},   {"rquote", 0x2019},   {"ldblquote", 0x201C},
        {"rdblquote", 0x201D}, {"zwj", 0x200D},     {"zwnj", 0x200C},     {"ltrmark", 0x200E},
        {"rtlmark", 0x200F},
    };
    return table;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct ControlWord {
    std::string_view name;
    bool hasParameter = false;
    long long parameter = 0;
};

// One pass over one document. Invariants:
//   1. groups_ holds the state of every open group, innermost last; text is
//      written only while the innermost group is not skipped.
//   2. bytes_ holds \'hh and raw 8-bit bytes not yet decoded; it is decoded
//      before anything else is written.
//   3. fallbackLeft_ counts the characters still to skip after a \uN.
//   4. Every byte in bytes_ belongs to the font in use now: bytes are decoded
//      before the font changes. trailDue_ is set iff the last of them is a
//      lead byte of a double-byte code page still waiting for its trail.
class Reader {
public:
    Reader(std::string_view rtf, std::size_t maxBytes) : in_(rtf), maxBytes_(maxBytes) {}

    std::optional<std::string> run() && {
        while (pos_ < in_.size() && std::string_view(" \t\r\n").find(in_[pos_]) != std::string_view::npos) ++pos_;
        if (!in_.substr(pos_).starts_with("{\\rtf")) return std::nullopt;
        while (pos_ < in_.size() && out_.size() < maxBytes_) {
            const char c = in_[pos_++];
            if (c == '{') {
                if (!openGroup()) return std::nullopt;
            } else if (c == '}') {
                if (!closeGroup()) break;
            } else if (c == '\\') {
                control();
            } else if (c != '\r' && c != '\n') {
                literal(static_cast<unsigned char>(c));
            }
        }
        flushBytes();
        if (out_.size() > maxBytes_) out_.resize(utf8PrefixLength(out_, maxBytes_));
        return std::move(out_);
    }

private:
    struct Group {
        bool skipped = false;
        bool fontTable = false;  // within \fonttbl
        int fallbackCount = 1;   // \ucN
        long long font = -1;     // \fN; -1 for none
    };

    // The length of the longest prefix of `text` of at most `limit` bytes
    // that ends on a code point boundary.
    static std::size_t utf8PrefixLength(std::string_view text, std::size_t limit) {
        std::size_t n = std::min(limit, text.size());
        while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
        return n;
    }

    bool skipping() const { return groups_.empty() || groups_.back().skipped; }

    bool openGroup() {
        flushBytes();
        fallbackLeft_ = 0;
        groups_.push_back(groups_.empty() ? Group{} : groups_.back());
        return groups_.size() <= kMaxDepth;
    }

    // False once the outermost group has closed.
    bool closeGroup() {
        flushBytes();
        fallbackLeft_ = 0;
        if (!groups_.empty()) groups_.pop_back();
        return !groups_.empty();
    }

    // Counts one character against a \uN fallback; true when it is skipped.
    bool consumedByFallback() {
        if (fallbackLeft_ == 0) return false;
        --fallbackLeft_;
        return true;
    }

    void literal(unsigned char byte) {
        if (consumedByFallback() || skipping()) return;
        if (byte >= 0x80 || trailDue_) {
            pushByte(byte);
        } else if (byte == '\t' || byte >= 0x20) {
            write(byte);
        }
    }

    // A character written as itself or as a control symbol: a trail byte
    // when a lead byte waits for one.
    void textByte(unsigned char byte) {
        if (trailDue_) return pushByte(byte);
        write(byte);
    }

    void control() {
        if (pos_ >= in_.size()) return;
        if (isLetter(in_[pos_])) return word(readWord());
        const char symbol = in_[pos_++];
        if (symbol == '\'') return hexByte();
        if (consumedByFallback()) return;
        if (symbol == '*') {
            if (!groups_.empty()) groups_.back().skipped = true;
            return;
        }
        if (skipping()) return;
        switch (symbol) {
            case '\\': case '{': case '}': textByte(static_cast<unsigned char>(symbol)); break;
            case '~': write(0x00A0); break;
            case '_': write(0x2011); break;
            case '\n': case '\r': write(U'\n'); break;
            default: break;  // \- optional hyphen, \: index entry, ...
        }
    }

    ControlWord readWord() {
        ControlWord w;
        const std::size_t start = pos_;
        while (pos_ < in_.size() && isLetter(in_[pos_]) && pos_ - start < kMaxWordLength) ++pos_;
        w.name = in_.substr(start, pos_ - start);
        while (pos_ < in_.size() && isLetter(in_[pos_])) ++pos_;  // an overlong word is dropped whole
        const bool negative = pos_ + 1 < in_.size() && in_[pos_] == '-' && isDigit(in_[pos_ + 1]);
        if (negative) ++pos_;
        std::size_t digits = 0;
        for (; pos_ < in_.size() && isDigit(in_[pos_]); ++pos_, ++digits) {
            if (digits < kMaxParameterDigits) w.parameter = w.parameter * 10 + (in_[pos_] - '0');
            w.hasParameter = true;
        }
        if (negative) w.parameter = -w.parameter;
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
        return w;
    }

    void word(const ControlWord& w) {
        if (w.name == "bin") return skipBinary(w.parameter);
        if (w.name == "u") {
            if (w.hasParameter) unicode(w.parameter);
            return;
        }
        if (consumedByFallback()) return;
        if (groups_.empty()) return;
        if (skippedDestinations().contains(w.name)) {
            groups_.back().skipped = true;
            groups_.back().fontTable = groups_.back().fontTable || w.name == "fonttbl";
            return;
        }
        if (groups_.back().fontTable) return fontTableWord(w);
        if (selectsFont(w)) return;
        if (w.name == "uc") {
            if (!groups_.empty()) groups_.back().fallbackCount = static_cast<int>(std::clamp(w.parameter, 0LL, 255LL));
            return;
        }
        if (setsCodePage(w)) return;
        if (skipping()) return;
        if (auto it = specials().find(w.name); it != specials().end()) write(it->second);
    }

    // \fN starts a font's entry, \fcharsetN and \cpgN give its code page.
    void fontTableWord(const ControlWord& w) {
        if (!w.hasParameter) return;
        if (w.name == "f") {
            fontEntry_ = w.parameter;
        } else if (w.name == "fcharset" && !fontCodePages_.contains(fontEntry_)) {
            fontCodePages_[fontEntry_] = charsetCodePage(w.parameter);
        } else if (w.name == "cpg" && w.parameter > 0) {
            fontCodePages_[fontEntry_] = static_cast<int>(w.parameter);
        }
    }

    bool selectsFont(const ControlWord& w) {
        if (!w.hasParameter || (w.name != "f" && w.name != "deff")) return false;
        flushBytes();
        (w.name == "f" ? groups_.back().font : defaultFont_) = w.parameter;
        return true;
    }

    // The code page \'hh bytes are decoded with now.
    int currentCodePage() const {
        const long long font = groups_.empty() || groups_.back().font < 0 ? defaultFont_ : groups_.back().font;
        const auto it = fontCodePages_.find(font);
        return it != fontCodePages_.end() && it->second != 0 ? it->second : codePage_;
    }

    bool setsCodePage(const ControlWord& w) {
        int codePage = 0;
        if (w.name == "ansicpg" && w.hasParameter && w.parameter > 0) codePage = static_cast<int>(w.parameter);
        else if (w.name == "ansi") codePage = kDefaultCodePage;
        else if (w.name == "mac") codePage = 10000;
        else if (w.name == "pc") codePage = 437;
        else if (w.name == "pca") codePage = 850;
        if (codePage == 0) return false;
        flushBytes();
        codePage_ = codePage;
        return true;
    }

    void skipBinary(long long count) {
        flushBytes();
        const auto left = static_cast<long long>(in_.size() - pos_);
        pos_ += static_cast<std::size_t>(std::clamp(count, 0LL, left));
    }

    void hexByte() {
        const int hi = pos_ < in_.size() ? hexValue(in_[pos_]) : -1;
        const int lo = pos_ + 1 < in_.size() ? hexValue(in_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return;
        pos_ += 2;
        if (consumedByFallback() || skipping()) return;
        pushByte(static_cast<unsigned char>(hi * 16 + lo));
    }

    void pushByte(unsigned char byte) {
        if (bytes_.size() >= kMaxPendingBytes && !trailDue_) flushBytes();
        trailDue_ = !trailDue_ && isLeadByte(currentCodePage(), byte);
        bytes_.push_back(static_cast<char>(byte));
    }

    void unicode(long long value) {
        if (groups_.empty()) return;
        fallbackLeft_ = groups_.back().fallbackCount;
        if (skipping()) return;
        const auto unit = static_cast<char16_t>(value < 0 ? value + 65536 : value);
        flushBytes();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            flushSurrogate();
            highSurrogate_ = unit;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF && highSurrogate_ != 0) {
            const char32_t c = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (unit - 0xDC00);
            highSurrogate_ = 0;
            appendCodePoint(c);
        } else if (unit != 0) {
            write(unit);
        }
    }

    void write(char32_t c) {
        flushBytes();
        flushSurrogate();
        appendCodePoint(c);
    }

    void flushSurrogate() {
        if (highSurrogate_ == 0) return;
        highSurrogate_ = 0;
        appendCodePoint(0xFFFD);
    }

    void appendCodePoint(char32_t c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        icu::UnicodeString(static_cast<UChar32>(c)).toUTF8String(out_);
    }

    void flushBytes() {
        trailDue_ = false;
        if (bytes_.empty()) return;
        flushSurrogate();
        const int codePage = currentCodePage();
        if (!converter_ || converterCodePage_ != codePage) {
            converter_ = openCodePage(codePage);
            converterCodePage_ = codePage;
        }
        if (converter_) {
            UErrorCode status = U_ZERO_ERROR;
            icu::UnicodeString decoded(bytes_.data(), static_cast<int32_t>(bytes_.size()), converter_.get(), status);
            if (U_SUCCESS(status)) decoded.toUTF8String(out_);
        }
        bytes_.clear();
    }

    const std::string_view in_;
    const std::size_t maxBytes_;
    std::size_t pos_ = 0;
    std::string out_;
    std::vector<Group> groups_;
    std::string bytes_;
    int fallbackLeft_ = 0;
    char16_t highSurrogate_ = 0;
    bool trailDue_ = false;
    int codePage_ = kDefaultCodePage;  // the document's
    long long defaultFont_ = -1;       // \deffN
    long long fontEntry_ = -1;         // the font table entry being read
    std::unordered_map<long long, int> fontCodePages_;  // 0: the document's code page
    Converter converter_;
    int converterCodePage_ = 0;
};

}  // namespace

std::optional<std::string> plainText(std::string_view rtf, std::size_t maxBytes) {
    return Reader(rtf, maxBytes).run();
}

}  // namespace quarn::RichText
