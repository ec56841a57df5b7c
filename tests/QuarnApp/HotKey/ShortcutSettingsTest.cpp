/*
 * Tests the object that holds the current shortcut, against a fake store and a registration
 * callback that accepts or refuses. Loading parses a JSON blob from one key and falls back to
 * Alt+Space without writing. An update saves, publishes and registers the new value; a refusal
 * sets the conflicted flag but leaves the shortcut current and saved. Launch and reset walk the
 * ordered list of defaults until the callback accepts one. The callback has to be set before the
 * call that is meant to register something.
 */
#include "QuarnApp/HotKey/ShortcutSettings.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "support/FakeDefaults.hpp"

namespace quarn {
namespace {

// Copies the characters without a terminator, giving the binary kind of value that the settings
// read, as opposed to a stored string.
DefaultsData bytes(std::string_view text) {
    DefaultsData data(text.size());
    std::memcpy(data.data(), text.data(), text.size());
    return data;
}

// A missing value becomes "(none)", which is no valid JSON, so tests can compare before and after
// without handling an empty result.
std::string savedText(const Defaults& store) {
    const auto data = store.data(ShortcutSettings::kKey);
    if (!data) return "(none)";
    return std::string(reinterpret_cast<const char*>(data->data()), data->size());
}

TEST(ShortcutSettingsLoad, NothingSavedGivesAltSpace) {
    test::FakeDefaults store;
    const ShortcutSettings settings(store);
    EXPECT_EQ(settings.shortcut(), (Shortcut{49, 0x800}));
    // No layout is needed here because Space has a fixed name.
    EXPECT_EQ(settings.shortcut().displayText(nullptr), "Alt+Space");
    EXPECT_FALSE(settings.conflicted());
    EXPECT_EQ(store.writes(), 0);
}

TEST(ShortcutSettingsLoad, ReadsTheSavedBlobOrFallsBackLeavingItStored) {
    // `stored` can hold data or text, which lets the last row put well-formed JSON under the wrong
    // type.
    struct Row {
        const char* name;
        DefaultsValue stored;
        Shortcut expected;
    };
    // 256 is 0x100, the Super bit. A blob is taken whole or not at all: with {"keyCode":40} alone
    // the result is the default 49 with 0x800, not 40 with default modifiers. 70000 fails because
    // a key code must fit 16 bits, at most 65535.
    const Row rows[] = {
        {"members in another order", bytes(R"({"carbonModifiers":256,"keyCode":40})"), Shortcut{40, 0x100}},
        {"an extra member", bytes(R"({"keyCode":40,"carbonModifiers":256,"x":[1]})"), Shortcut{40, 0x100}},
        {"key code out of range", bytes(R"({"keyCode":70000,"carbonModifiers":2048})"), Shortcut{}},
        {"a missing member", bytes(R"({"keyCode":40})"), Shortcut{}},
        {"not a whole number", bytes(R"({"keyCode":49.5,"carbonModifiers":2048})"), Shortcut{}},
        {"negative", bytes(R"({"keyCode":-1,"carbonModifiers":2048})"), Shortcut{}},
        {"not JSON", bytes("{keyCode:40"), Shortcut{}},
        {"text instead of data", std::string(R"({"keyCode":40,"carbonModifiers":256})"), Shortcut{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeDefaults store;
        // This is the one write that the count below expects.
        store.set(ShortcutSettings::kKey, row.stored);
        const ShortcutSettings settings(store);
        EXPECT_EQ(settings.shortcut(), row.expected);
        // Loading writes nothing back, so a bad value stays until an update.
        EXPECT_EQ(store.writes(), 1);
        EXPECT_EQ(store.value(ShortcutSettings::kKey), row.stored);
    }
}

// Records each registration and answers with `accept`. The flag is read at call time, so a test
// can change the answer after handing over the callback. The callback holds a pointer to this
// object, which must therefore stay in place while the settings may call it.
struct Registrations {
    std::vector<Shortcut> calls;
    bool accept = true;
    ShortcutSettings::Register callback() {
        return [this](const Shortcut& s) {
            calls.push_back(s);
            return accept;
        };
    }
};

TEST(ShortcutSettingsUpdate, SavesRegistersAndPublishes) {
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    Registrations registrations;
    settings.setRegister(registrations.callback());
    QSignalSpy changed(&settings, &ShortcutSettings::shortcutChanged);

    settings.update(Shortcut{40, 0x1100});
    EXPECT_EQ(settings.shortcut(), (Shortcut{40, 0x1100}));
    // 0x1100 is Ctrl 0x1000 plus Super 0x100, which is 4096 + 256 = 4352 in the saved decimal
    // form.
    EXPECT_EQ(savedText(store), R"({"keyCode":40,"carbonModifiers":4352})");
    ASSERT_EQ(registrations.calls.size(), 1u);
    EXPECT_EQ(registrations.calls[0], (Shortcut{40, 0x1100}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(settings.conflicted());
    // Reads the same state by property name, so the Qt property declarations are covered along
    // with the getters.
    EXPECT_EQ(settings.property("shortcut").value<Shortcut>(), (Shortcut{40, 0x1100}));
    EXPECT_EQ(settings.property("conflicted").toBool(), false);

    // A reloaded holder sees the saved shortcut.
    EXPECT_EQ(ShortcutSettings(store).shortcut(), (Shortcut{40, 0x1100}));
}

TEST(ShortcutSettingsUpdate, TheSameShortcutWhileNotConflictedDoesNothing) {
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    Registrations registrations;
    settings.setRegister(registrations.callback());
    QSignalSpy changed(&settings, &ShortcutSettings::shortcutChanged);
    // With an empty store the default is already current, and nothing is in conflict, so the
    // update stops before saving.
    settings.update(Shortcut{});
    EXPECT_TRUE(registrations.calls.empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(store.writes(), 0);
}

TEST(ShortcutSettingsUpdate, ARefusedShortcutStaysCurrentAndSavedAndCanBeTriedAgain) {
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    Registrations registrations;
    registrations.accept = false;
    settings.setRegister(registrations.callback());
    QSignalSpy changed(&settings, &ShortcutSettings::shortcutChanged);
    QSignalSpy conflictedChanged(&settings, &ShortcutSettings::conflictedChanged);

    // The refusal comes from the callback alone. The choice is still saved, so the next launch
    // will start from it.
    settings.update(Shortcut{0, 0x800});
    EXPECT_TRUE(settings.conflicted());
    EXPECT_EQ(settings.shortcut(), (Shortcut{0, 0x800}));
    EXPECT_EQ(savedText(store), R"({"keyCode":0,"carbonModifiers":2048})");
    EXPECT_EQ(conflictedChanged.count(), 1);

    // The same shortcut again while conflicted: saved, published and
    // registered again; now it works.
    registrations.accept = true;
    settings.update(Shortcut{0, 0x800});
    EXPECT_EQ(registrations.calls.size(), 2u);
    EXPECT_EQ(store.writes(), 2);
    // Both updates publish although the second carries the same value: the shortcut signal follows
    // the update, not a difference in value.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(settings.conflicted());
    // The flag went from false to true and back, one signal for each change.
    EXPECT_EQ(conflictedChanged.count(), 2);
}

TEST(ShortcutSettingsUpdate, WithoutACallbackConflictedBecomesFalse) {
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    Registrations registrations;
    registrations.accept = false;
    settings.setRegister(registrations.callback());
    settings.update(Shortcut{0, 0x800});
    ASSERT_TRUE(settings.conflicted());
    settings.setRegister({});
    // With no callback there is nobody to refuse, so the flag left over from the first update must
    // be cleared rather than kept.
    settings.update(Shortcut{1, 0x800});
    EXPECT_FALSE(settings.conflicted());
    EXPECT_EQ(settings.shortcut(), (Shortcut{1, 0x800}));
}

TEST(ShortcutSettingsUpdate, ReplacesAnUnreadableSavedValue) {
    test::FakeDefaults store;
    // The stored text is not readable as a shortcut, so the settings start from the default, and
    // the update to another value overwrites it.
    store.set(ShortcutSettings::kKey, std::string("junk"));
    ShortcutSettings settings(store);
    settings.update(Shortcut{40, 0x800});
    EXPECT_EQ(savedText(store), R"({"keyCode":40,"carbonModifiers":2048})");
}

// The default is taken on many Linux desktops (the window manager's window
// menu): a first launch moves on to the next free default and keeps it; a
// launch with a saved choice keeps that choice, refused or not.
TEST(ShortcutSettingsLaunch, AFirstLaunchTakesTheFirstFreeDefaultAndSavesIt) {
    const Shortcut altSpace{}, ctrlAltSpace{49, 0x1000 | 0x800}, superAltSpace{49, 0x100 | 0x800};
    // The order is part of the contract: it is the order in which launch and reset try the
    // defaults.
    EXPECT_EQ(ShortcutSettings::defaults(), (std::vector<Shortcut>{altSpace, ctrlAltSpace, superAltSpace}));
    // `tried` is compared as an exact sequence, so an attempt too many fails as surely as one too
    // few.
    struct Row {
        const char* name;
        std::optional<Shortcut> saved;
        std::vector<Shortcut> free;  // what the desktop lets register
        Shortcut current;
        bool registered;
        std::vector<Shortcut> tried;
    };
    // With only Super+Alt+Space free, three attempts are made and the third is kept. With none
    // free, the same three are made and the current value returns to Alt+Space, in conflict. A
    // saved Alt+Space counts as a choice although it equals the default: one attempt, and the free
    // Ctrl+Alt+Space is left alone.
    const Row rows[] = {
        {"Alt+Space free", {}, {altSpace, ctrlAltSpace}, altSpace, true, {altSpace}},
        {"Alt+Space taken", {}, {ctrlAltSpace, superAltSpace}, ctrlAltSpace, true, {altSpace, ctrlAltSpace}},
        {"only the last free", {}, {superAltSpace}, superAltSpace, true, {altSpace, ctrlAltSpace, superAltSpace}},
        {"none free", {}, {}, altSpace, false, {altSpace, ctrlAltSpace, superAltSpace}},
        {"a saved Alt+Space stays", altSpace, {ctrlAltSpace}, altSpace, false, {altSpace}},
        {"a saved choice stays", Shortcut{40, 0x1000}, {altSpace}, Shortcut{40, 0x1000}, false, {Shortcut{40, 0x1000}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeDefaults store;
        if (row.saved) store.set(ShortcutSettings::kKey, bytes(row.saved->toJson()));
        // Taken before the settings exist, to show later that the stored value was not touched.
        const std::string before = savedText(store);
        ShortcutSettings settings(store);
        std::vector<Shortcut> tried;
        settings.setRegister([&](const Shortcut& shortcut) {
            tried.push_back(shortcut);
            return std::find(row.free.begin(), row.free.end(), shortcut) != row.free.end();
        });
        QSignalSpy changes(&settings, &ShortcutSettings::shortcutChanged);
        EXPECT_EQ(settings.registerAtLaunch(), row.registered);
        EXPECT_EQ(settings.shortcut(), row.current);
        EXPECT_EQ(settings.conflicted(), !row.registered);
        EXPECT_EQ(tried, row.tried);
        // True for a fallback only. When Alt+Space itself registers, nothing is saved, so the next
        // launch again counts as a first one and starts from the top of the list.
        const bool moved = !row.saved && row.registered && row.current != altSpace;
        EXPECT_EQ(changes.count(), moved ? 1 : 0);
        EXPECT_EQ(savedText(store), moved ? row.current.toJson() : before) << "only a fallback is saved";
        // Both halves are needed: a default that was refused does not count, nor would a
        // registered choice outside the list.
        EXPECT_EQ(settings.isWorkingDefault(), row.registered && ShortcutSettings::isDefault(row.current));
    }
}

TEST(ShortcutSettingsLaunch, ResetTakesTheFirstDefaultThatRegistersElseTheFirstConflicted) {
    test::FakeDefaults store;
    ShortcutSettings settings(store);
    const Shortcut ctrlAltSpace{49, 0x1000 | 0x800};
    std::vector<Shortcut> free{ctrlAltSpace};
    settings.setRegister([&](const Shortcut& shortcut) {
        return std::find(free.begin(), free.end(), shortcut) != free.end();
    });
    // Not in `free`, so this is refused and is no default either; reset has to replace it.
    settings.update(Shortcut{40, 0x1000});
    EXPECT_FALSE(settings.isWorkingDefault());
    // Alt+Space is tried first and refused, then Ctrl+Alt+Space is accepted, becomes current and
    // is saved.
    settings.reset();
    EXPECT_EQ(settings.shortcut(), ctrlAltSpace);
    EXPECT_FALSE(settings.conflicted());
    EXPECT_TRUE(settings.isWorkingDefault());
    EXPECT_EQ(savedText(store), ctrlAltSpace.toJson());

    free.clear();
    // When no default registers, reset ends on the first one with the conflict showing, not on the
    // last one tried.
    settings.reset();
    EXPECT_EQ(settings.shortcut(), Shortcut{});
    EXPECT_TRUE(settings.conflicted());
    EXPECT_FALSE(settings.isWorkingDefault());

    // A registration the desktop takes back later counts as refused.
    free = {Shortcut{}};
    // Alt+Space is already current here, but in conflict, so reset registers it again and clears
    // the flag.
    settings.reset();
    EXPECT_FALSE(settings.conflicted());
    // Reports a refusal from outside an update. The default is still current, yet it no longer
    // counts as a working one.
    settings.noteRefused();
    EXPECT_TRUE(settings.conflicted());
    EXPECT_FALSE(settings.isWorkingDefault());
}

}  // namespace
}  // namespace quarn
