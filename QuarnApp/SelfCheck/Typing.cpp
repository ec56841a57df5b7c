/*
 * Types a text as single key presses, each with a code from a small table, and suspends after each
 * one so that the event loop can deliver it.
 */
#include "QuarnApp/SelfCheck/Typing.hpp"

#include <utility>

#include "QuarnApp/SelfCheck/KeyPoster.hpp"
#include "QuarnApp/SelfCheck/Pause.hpp"

namespace quarn::SelfCheck {

// The match is exact, so a capital letter gives 0. "a" has code 0 as well, so a result of 0 does
// not tell an unknown character.
int keyCodeOf(QChar character) {
    static constexpr std::pair<char16_t, int> kCodes[] = {
        {u'm', 46}, {u'a', 0},  {u'x', 7},  {u' ', 49}, {u'b', 11}, {u'e', 14}, {u'g', 5},
        {u'i', 34}, {u'n', 45}, {u'c', 8},  {u'o', 31}, {u't', 17}, {u'r', 15}};
    for (const auto& [key, code] : kCodes) {
        if (character.unicode() == key) return code;
    }
    return 0;
}

QCoro::Task<> typeText(const KeyPoster& keys, QString text, std::chrono::milliseconds step) {
    for (const QChar character : text) {
        keys.post(QString(character), keyCodeOf(character));
        co_await pause(step);
    }
}

}  // namespace quarn::SelfCheck
