/*
 * Converts a key combination between its forms: a key event or saved JSON becomes a key code with
 * a modifier mask, and these become display texts, a menu character or a Qt key sequence. Labels
 * come from a fixed table first and from the keyboard layout second. Both ways in validate their
 * input and return nothing if it cannot make a shortcut. The same table also decides which keys
 * from() accepts without Ctrl, Alt or Super.
 */
#include "Shortcut.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <map>

#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

#include "Platform/HotKey/KeyCodes.hpp"

namespace quarn {

namespace {

// Names as a PC keyboard writes them: code 51 is Backspace, 117 Delete, 114 Insert.
const std::map<std::uint16_t, QString>& namedKeys() {
    static const std::map<std::uint16_t, QString> names{
        {49, "Space"},     {36, "Return"},     {48, "Tab"},  {53, "Esc"},  {51, "Backspace"}, {117, "Delete"},
        {114, "Insert"},   {115, "Home"},      {119, "End"}, {116, "Page Up"}, {121, "Page Down"},
        {123, "←"},        {124, "→"},         {126, "↑"},   {125, "↓"},   {122, "F1"},  {120, "F2"},
        {99, "F3"},        {118, "F4"},        {96, "F5"},   {97, "F6"},   {98, "F7"},   {100, "F8"},
        {101, "F9"},       {109, "F10"},       {103, "F11"}, {111, "F12"},
    };
    return names;
}

struct ModifierName {
    std::uint32_t bit;
    const char* name;
};
// The order of this array is the order in which modifiers are shown, whatever their bit values.
constexpr std::array kModifierNames{
    ModifierName{KeyCodes::kControl, "Ctrl"},
    ModifierName{KeyCodes::kOption, "Alt"},
    ModifierName{KeyCodes::kShift, "Shift"},
    ModifierName{KeyCodes::kCommand, "Super"},
};

// Gives nothing without a layout or for a code that has no X keycode; callers supply their own
// fallback.
std::optional<QString> characterName(std::uint16_t keyCode, const KeyboardLayout* layout) {
    if (layout == nullptr) return std::nullopt;
    const auto keycode = KeyCodes::xKeycode(keyCode);
    if (!keycode) return std::nullopt;
    return layout->character(*keycode);
}

// The member `name` of `object` as an unsigned integer no larger than `limit`.
std::optional<std::uint32_t> wholeMember(const QJsonObject& object, const char* name, std::uint32_t limit) {
    const QJsonValue value = object.value(QLatin1String(name));
    // A missing member yields an undefined value, which fails this test just as a string or a
    // boolean does.
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The range is checked before the cast, since converting an out-of-range double to an integer
    // is undefined. For a limit of 65535, 49 passes while 3.5, -1 and 65536 are rejected.
    if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > limit) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

}  // namespace

QStringList Shortcut::modifierSymbols() const {
    QStringList symbols;
    // Mask 0x1200 holds 0x1000 and 0x200 and gives "Ctrl", "Shift".
    for (const ModifierName& modifier : kModifierNames)
        if (carbonModifiers & modifier.bit) symbols << QString::fromLatin1(modifier.name);
    return symbols;
}

QString Shortcut::keyLabel(const KeyboardLayout* layout) const {
    // The table comes first because the layout's character for some of these keys, such as Space,
    // would be invisible as a label.
    if (const auto named = namedKeys().find(keyCode); named != namedKeys().end()) return named->second;
    if (const auto character = characterName(keyCode, layout)) return character->toUpper();
    return QString("Key %1").arg(keyCode);
}

QString Shortcut::displayText(const KeyboardLayout* layout) const {
    return (modifierSymbols() << keyLabel(layout)).join('+');
}

QStringList Shortcut::keycaps() const { return modifierSymbols() << keyLabel(); }

QString Shortcut::menuKeyEquivalent(const KeyboardLayout* layout) const {
    // These four keys have fixed characters and need no layout; the others depend on one and give
    // an empty string if it has no character for them.
    switch (keyCode) {
    case 36: return QStringLiteral("\r");
    case 48: return QStringLiteral("\t");
    case 49: return QStringLiteral(" ");
    case 53: return QStringLiteral("\x1b");
    default: return characterName(keyCode, layout).value_or(QString()).toLower();
    }
}

QKeySequence Shortcut::keySequence() const {
    const auto key = KeyCodes::qtKey(keyCode);
    if (!key) return {};
    return QKeySequence(QKeyCombination(KeyCodes::qtModifiers(carbonModifiers), static_cast<Qt::Key>(*key)));
}

std::string Shortcut::toJson() const {
    // The text is joined by hand because QJsonObject sorts its members by name and would put
    // carbonModifiers before keyCode.
    return "{\"keyCode\":" + std::to_string(keyCode) + ",\"carbonModifiers\":" + std::to_string(carbonModifiers) + "}";
}

std::optional<Shortcut> Shortcut::fromJson(std::string_view json) {
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // Each limit is the maximum of the field's type, so the narrowing cast of the key code below
    // loses nothing.
    const auto keyCode = wholeMember(object, "keyCode", std::numeric_limits<std::uint16_t>::max());
    const auto modifiers = wholeMember(object, "carbonModifiers", std::numeric_limits<std::uint32_t>::max());
    if (!keyCode || !modifiers) return std::nullopt;
    return Shortcut{static_cast<std::uint16_t>(*keyCode), *modifiers};
}

std::optional<std::uint16_t> Shortcut::virtualKey(const QKeyEvent& event) {
    // Under X11 the scan code is the X keycode; platforms without one (the
    // offscreen one) give 0, and then the Qt key stands for the position.
    if (event.nativeScanCode() != 0) return KeyCodes::fromXKeycode(event.nativeScanCode());
    return KeyCodes::fromQtKey(event.key());
}

std::optional<Shortcut> Shortcut::from(const QKeyEvent& event) {
    const std::uint32_t mask = KeyCodes::fromQtModifiers(event.modifiers());
    const auto keyCode = virtualKey(event);
    if (!keyCode) return std::nullopt;
    const bool commandLike = (mask & (KeyCodes::kControl | KeyCodes::kOption | KeyCodes::kCommand)) != 0;
    const auto named = namedKeys().find(*keyCode);
    // In the table only F1 to F12 have names beginning with "F"; another name with that initial
    // would also become usable without a modifier.
    const bool functionKey = named != namedKeys().end() && named->second.startsWith('F');
    // Shift+K has mask 0x200 and is turned down, Ctrl+Shift+K is accepted with 0x1200, and F5
    // alone is accepted with mask 0.
    if (!commandLike && !functionKey) return std::nullopt;
    return Shortcut{*keyCode, mask};
}

}  // namespace quarn
