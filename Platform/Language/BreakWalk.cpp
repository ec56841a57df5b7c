#include "Platform/Language/BreakWalk.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>

namespace quarn::BreakWalk {
namespace {

using IteratorPtr = std::unique_ptr<icu::BreakIterator>;

IteratorPtr makeIterator(Unit unit) {
    UErrorCode status = U_ZERO_ERROR;
    IteratorPtr it(unit == Unit::Character
                       ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                       : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    return U_SUCCESS(status) ? std::move(it) : nullptr;
}

// Creating an iterator costs microseconds and one must not be shared between
// threads, so each thread keeps its own.
icu::BreakIterator* iterator(Unit unit) {
    thread_local IteratorPtr character = makeIterator(Unit::Character);
    thread_local IteratorPtr word = makeIterator(Unit::Word);
    return unit == Unit::Character ? character.get() : word.get();
}

// Closes the text and detaches the iterator from it, so that the iterator
// never points at a closed UText between calls.
struct AttachedText {
    icu::BreakIterator* it;
    UText* text;
    ~AttachedText() {
        UText empty = UTEXT_INITIALIZER;
        UErrorCode ignored = U_ZERO_ERROR;
        utext_openUTF8(&empty, "", 0, &ignored);
        it->setText(&empty, ignored);
        utext_close(&empty);
        utext_close(text);
    }
};

}  // namespace

bool walk(Unit unit, std::string_view text,
          const std::function<bool(std::size_t, std::size_t, int32_t)>& visit) {
    icu::BreakIterator* it = iterator(unit);
    if (it == nullptr) return false;
    if (text.empty()) return true;
    UErrorCode status = U_ZERO_ERROR;
    UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(ut);
        return false;
    }
    AttachedText attached{it, ut};
    it->setText(ut, status);
    if (U_FAILURE(status)) return false;
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        if (!visit(static_cast<std::size_t>(start), static_cast<std::size_t>(end),
                   it->getRuleStatus())) {
            break;
        }
    }
    return true;
}

}  // namespace quarn::BreakWalk
