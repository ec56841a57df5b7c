/*
 * Checks the conversions of a shortcut value: from a key event, to display and menu texts, to a Qt
 * key sequence, and to and from JSON. The value is a key code for a position on the keyboard plus
 * a set of modifier bits, with Alt+Space as the default. Characters come from the layout passed
 * in, so the same value can read differently on two keyboards, while keys such as Space and Return
 * have fixed names. Input that can't be represented gives an empty optional.
 */
#include "QuarnApp/HotKey/Shortcut.hpp"

#include <QKeyEvent>
#include <gtest/gtest.h>

#include "desktop/DesktopSession.hpp"

namespace quarn {
namespace {

// One bit each, so they combine with |. The JSON holds the same numbers in decimal: Alt is 2048.
constexpr std::uint32_t kCtrl = 0x1000, kAlt = 0x800, kShift = 0x200, kSuper = 0x100;

// An empty `expected` means that the press is refused.
struct AcceptanceCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<Shortcut> expected;
};

TEST(ShortcutFromEvent, AcceptsOnlyCommandLikeCombinationsAndFunctionKeys) {
    // Function keys pass bare or with Shift. The other keys need Ctrl, Alt or Super; Shift adds to
    // those but does not suffice, so Ctrl+Shift+A passes and Shift+A does not.
    const AcceptanceCase cases[] = {
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, std::nullopt},
        {"A alone", Qt::Key_A, Qt::NoModifier, std::nullopt},
        {"Alt+A", Qt::Key_A, Qt::AltModifier, Shortcut{0, kAlt}},
        {"Ctrl+Shift+A", Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier, Shortcut{0, kCtrl | kShift}},
        {"Super+Space", Qt::Key_Space, Qt::MetaModifier, Shortcut{49, kSuper}},
        {"F5 alone", Qt::Key_F5, Qt::NoModifier, Shortcut{96, 0}},
        {"Shift+F5", Qt::Key_F5, Qt::ShiftModifier, Shortcut{96, kShift}},
        {"Return alone", Qt::Key_Return, Qt::NoModifier, std::nullopt},
        {"Backspace alone", Qt::Key_Backspace, Qt::NoModifier, std::nullopt},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, Shortcut{36, kCtrl}},
        {"Shift+Space", Qt::Key_Space, Qt::ShiftModifier, std::nullopt},
        // AltGr and the keypad flag are not part of a shortcut.
        {"AltGr+Alt+K", Qt::Key_K, Qt::AltModifier | Qt::GroupSwitchModifier, Shortcut{40, kAlt}},
        {"Ctrl+keypad 5", Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier, Shortcut{23, kCtrl}},
        {"AltGr+K", Qt::Key_K, Qt::GroupSwitchModifier, std::nullopt},
        {"a modifier key alone", Qt::Key_Control, Qt::ControlModifier, std::nullopt},
        {"a key outside the table", Qt::Key_MediaPlay, Qt::ControlModifier, std::nullopt},
    };
    for (const AcceptanceCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Built without a native scan code, so the key code has to come from the Qt key, unlike in
        // the next test.
        const QKeyEvent event(QEvent::KeyPress, row.key, row.modifiers);
        EXPECT_EQ(Shortcut::from(event), row.expected);
    }
}

TEST(ShortcutFromEvent, TakesThePositionFromTheXKeycode) {
    // On an AZERTY layout the key at the US "A" position types Q: the scan
    // code (X keycode 38, evdev 30) decides, not the Qt key.
    const QKeyEvent azerty(QEvent::KeyPress, Qt::Key_Q, Qt::AltModifier, 38, 0, 0);
    // Going by the Qt key Q would have given 12 instead of 0.
    EXPECT_EQ(Shortcut::from(azerty), (Shortcut{0, kAlt}));
    const QKeyEvent unknown(QEvent::KeyPress, Qt::Key_Q, Qt::AltModifier, 250, 0, 0);
    // A keycode that is present but unknown is refused; there is no falling back to the Qt key,
    // which would be a valid Q.
    EXPECT_EQ(Shortcut::from(unknown), std::nullopt);
}

TEST(ShortcutTexts, NameModifiersInFixedOrderJoinedWithPlus) {
    const auto us = makeKeyboardLayout("us");
    ASSERT_NE(us, nullptr);
    struct Row {
        Shortcut shortcut;
        const char* text;
    };
    // The bits have no order of their own, so the second row reads Ctrl, Shift, Super although it
    // is written the other way round.
    const Row rows[] = {
        {Shortcut{}, "Alt+Space"},
        {Shortcut{40, kSuper | kShift | kCtrl}, "Ctrl+Shift+Super+K"},
        {Shortcut{96, 0}, "F5"},
        {Shortcut{51, kCtrl}, "Ctrl+Backspace"},
        {Shortcut{117, kAlt}, "Alt+Delete"},
        {Shortcut{114, kAlt}, "Alt+Insert"},
        {Shortcut{18, kCtrl | kAlt}, "Ctrl+Alt+1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.shortcut.displayText(us.get()), row.text);
    }
    EXPECT_EQ((Shortcut{40, kSuper | kShift | kCtrl}.modifierSymbols()), (QStringList{"Ctrl", "Shift", "Super"}));
    EXPECT_TRUE((Shortcut{40, 0}.modifierSymbols().isEmpty()));
}

TEST(ShortcutTexts, FixedKeysAndLayoutCharactersForMenus) {
    const auto us = makeKeyboardLayout("us");
    ASSERT_NE(us, nullptr);
    const Shortcut ret{36, kCtrl};
    EXPECT_EQ(ret.keyLabel(us.get()), "Return");
    // Menus take the character the key types, not its name, so Return becomes a carriage return
    // while its label stays a word.
    EXPECT_EQ(ret.menuKeyEquivalent(us.get()), "\r");
    EXPECT_EQ((Shortcut{48, kCtrl}.menuKeyEquivalent(us.get())), "\t");
    EXPECT_EQ((Shortcut{49, kCtrl}.menuKeyEquivalent(us.get())), " ");
    EXPECT_EQ((Shortcut{53, kCtrl}.menuKeyEquivalent(us.get())), "\x1b");
    // The same key gives a lower-case letter for menus and an upper-case one as a label.
    EXPECT_EQ((Shortcut{40, kCtrl}.menuKeyEquivalent(us.get())), "k");
    EXPECT_EQ((Shortcut{40, kCtrl}.keyLabel(us.get())), "K");
}

TEST(ShortcutTexts, KeyWithoutNameOrCharacterFallsBackToItsCode) {
    const auto us = makeKeyboardLayout("us");
    // 71 (keypad Clear, Num Lock here) types nothing; 52 is no key at all.
    for (const std::uint16_t code : {std::uint16_t{71}, std::uint16_t{52}}) {
        SCOPED_TRACE(code);
        const Shortcut shortcut{code, kAlt};
        // The label is never blank: code 71 reads "Key 71". The menu text stays empty, as there is
        // no character to offer.
        EXPECT_EQ(shortcut.keyLabel(us.get()), QString("Key %1").arg(code));
        EXPECT_EQ(shortcut.menuKeyEquivalent(us.get()), "");
    }
    // Without any layout, only the fixed names are left.
    EXPECT_EQ((Shortcut{0, kAlt}.keyLabel(nullptr)), "Key 0");
    // Key 0 is A on a US keyboard, but without a layout that can't be known, whereas Space keeps
    // its name.
    EXPECT_EQ((Shortcut{0, kAlt}.menuKeyEquivalent(nullptr)), "");
    EXPECT_EQ((Shortcut{49, kAlt}.keyLabel(nullptr)), "Space");
}

TEST(ShortcutTexts, FollowTheKeyboardLayout) {
    const auto german = makeKeyboardLayout("de");
    ASSERT_NE(german, nullptr);
    // German keyboards swap Y and Z. Code 6 is the US Z position and types Y there; code 16, the
    // US Y position, types Z.
    EXPECT_EQ((Shortcut{6, kAlt}.displayText(german.get())), "Alt+Y");
    EXPECT_EQ((Shortcut{16, kAlt}.menuKeyEquivalent(german.get())), "z");
    const auto us = makeKeyboardLayout("us");
    EXPECT_EQ((Shortcut{6, kAlt}.displayText(us.get())), "Alt+Z");
}

TEST(ShortcutKeySequence, ShowsTheCombinationWithSuperAsMeta) {
    EXPECT_EQ(Shortcut{}.keySequence(), QKeySequence(Qt::AltModifier | Qt::Key_Space));
    EXPECT_EQ((Shortcut{40, kCtrl | kSuper}.keySequence()), QKeySequence(Qt::ControlModifier | Qt::MetaModifier | Qt::Key_K));
    // Code 52 has no Qt key, so the sequence is empty rather than a bare Ctrl.
    EXPECT_TRUE((Shortcut{52, kCtrl}.keySequence().isEmpty()));
}

TEST(ShortcutJson, WritesMembersInOrderAndReadsStrictly) {
    EXPECT_EQ(Shortcut{}.toJson(), R"({"keyCode":49,"carbonModifiers":2048})");
    EXPECT_EQ(Shortcut::fromJson(Shortcut{40, kSuper}.toJson()), (Shortcut{40, kSuper}));
    struct Row {
        const char* json;
        std::optional<Shortcut> expected;
    };
    // The limits are those of 16 and 32 bits. 4294967296 is one past the largest modifier value
    // and must be refused, not wrapped to 0; likewise 70000 must not turn into 4464. Unknown
    // members are ignored, but a number given as a string is refused.
    const Row rows[] = {
        {R"({"carbonModifiers":256,"keyCode":40})", Shortcut{40, kSuper}},
        {R"({"keyCode":40,"carbonModifiers":256,"extra":"x"})", Shortcut{40, kSuper}},
        {R"({"keyCode":65535,"carbonModifiers":4294967295})", Shortcut{65535, 4294967295u}},
        {R"({"keyCode":70000,"carbonModifiers":2048})", std::nullopt},
        {R"({"keyCode":49,"carbonModifiers":4294967296})", std::nullopt},
        {R"({"keyCode":49})", std::nullopt},
        {R"({"carbonModifiers":2048})", std::nullopt},
        {R"({"keyCode":49.5,"carbonModifiers":2048})", std::nullopt},
        {R"({"keyCode":-1,"carbonModifiers":2048})", std::nullopt},
        {R"({"keyCode":"49","carbonModifiers":2048})", std::nullopt},
        {R"([49,2048])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        EXPECT_EQ(Shortcut::fromJson(row.json), row.expected);
    }
}

}  // namespace
}  // namespace quarn
