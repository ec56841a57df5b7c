/*
 * Translates a key between virtual key code, evdev code, X keycode and Qt key by searching one
 * constant table, and a modifier mask between the shortcut, Qt and X encodings through a second
 * one. Both directions of a translation read the same rows, so a new key or modifier is added in
 * one place. The key lookups give nullopt for a key without a row, while the modifier functions
 * drop bits they have no row for. Nothing here changes after start, so the functions can be called
 * in any order.
 */
#include "KeyCodes.hpp"

#include <array>

namespace quarn::KeyCodes {

namespace {

// One physical key in its three encodings. The evdev code is stored without the 8 that X keycodes
// add; the functions below apply that offset.
struct Key {
    std::uint16_t virtualKey;
    std::uint16_t evdev;
    int qt;  // Qt::Key_unknown: no Qt key of its own
};

// Ordered by virtual key code. The keypad follows the main rows, so that a Qt
// key that both give maps back to the main row's.
constexpr std::array kKeys{
    Key{0, 30, Qt::Key_A},           Key{1, 31, Qt::Key_S},          Key{2, 32, Qt::Key_D},
    Key{3, 33, Qt::Key_F},           Key{4, 35, Qt::Key_H},          Key{5, 34, Qt::Key_G},
    Key{6, 44, Qt::Key_Z},           Key{7, 45, Qt::Key_X},          Key{8, 46, Qt::Key_C},
    Key{9, 47, Qt::Key_V},           Key{10, 86, Qt::Key_Less},      Key{11, 48, Qt::Key_B},
    Key{12, 16, Qt::Key_Q},          Key{13, 17, Qt::Key_W},         Key{14, 18, Qt::Key_E},
    Key{15, 19, Qt::Key_R},          Key{16, 21, Qt::Key_Y},         Key{17, 20, Qt::Key_T},
    Key{18, 2, Qt::Key_1},           Key{19, 3, Qt::Key_2},          Key{20, 4, Qt::Key_3},
    Key{21, 5, Qt::Key_4},           Key{22, 7, Qt::Key_6},          Key{23, 6, Qt::Key_5},
    Key{24, 13, Qt::Key_Equal},      Key{25, 10, Qt::Key_9},         Key{26, 8, Qt::Key_7},
    Key{27, 12, Qt::Key_Minus},      Key{28, 9, Qt::Key_8},          Key{29, 11, Qt::Key_0},
    Key{30, 27, Qt::Key_BracketRight}, Key{31, 24, Qt::Key_O},       Key{32, 22, Qt::Key_U},
    Key{33, 26, Qt::Key_BracketLeft}, Key{34, 23, Qt::Key_I},        Key{35, 25, Qt::Key_P},
    Key{36, 28, Qt::Key_Return},     Key{37, 38, Qt::Key_L},         Key{38, 36, Qt::Key_J},
    Key{39, 40, Qt::Key_Apostrophe}, Key{40, 37, Qt::Key_K},         Key{41, 39, Qt::Key_Semicolon},
    Key{42, 43, Qt::Key_Backslash},  Key{43, 51, Qt::Key_Comma},     Key{44, 53, Qt::Key_Slash},
    Key{45, 49, Qt::Key_N},          Key{46, 50, Qt::Key_M},         Key{47, 52, Qt::Key_Period},
    Key{48, 15, Qt::Key_Tab},        Key{49, 57, Qt::Key_Space},     Key{50, 41, Qt::Key_QuoteLeft},
    Key{51, 14, Qt::Key_Backspace},  Key{53, 1, Qt::Key_Escape},
    Key{65, 83, Qt::Key_Period},     Key{67, 55, Qt::Key_Asterisk},  Key{69, 78, Qt::Key_Plus},
    Key{71, 69, Qt::Key_NumLock},    Key{75, 98, Qt::Key_Slash},     Key{76, 96, Qt::Key_Enter},
    Key{78, 74, Qt::Key_Minus},      Key{81, 117, Qt::Key_Equal},    Key{82, 82, Qt::Key_0},
    Key{83, 79, Qt::Key_1},          Key{84, 80, Qt::Key_2},         Key{85, 81, Qt::Key_3},
    Key{86, 75, Qt::Key_4},          Key{87, 76, Qt::Key_5},         Key{88, 77, Qt::Key_6},
    Key{89, 71, Qt::Key_7},          Key{91, 72, Qt::Key_8},         Key{92, 73, Qt::Key_9},
    Key{96, 63, Qt::Key_F5},         Key{97, 64, Qt::Key_F6},        Key{98, 65, Qt::Key_F7},
    Key{99, 61, Qt::Key_F3},         Key{100, 66, Qt::Key_F8},       Key{101, 67, Qt::Key_F9},
    Key{103, 87, Qt::Key_F11},       Key{105, 183, Qt::Key_F13},     Key{107, 184, Qt::Key_F14},
    Key{109, 68, Qt::Key_F10},       Key{111, 88, Qt::Key_F12},      Key{113, 185, Qt::Key_F15},
    Key{114, 110, Qt::Key_Insert},   Key{115, 102, Qt::Key_Home},    Key{116, 104, Qt::Key_PageUp},
    Key{117, 111, Qt::Key_Delete},   Key{118, 62, Qt::Key_F4},       Key{119, 107, Qt::Key_End},
    Key{120, 60, Qt::Key_F2},        Key{121, 109, Qt::Key_PageDown}, Key{122, 59, Qt::Key_F1},
    Key{123, 105, Qt::Key_Left},     Key{124, 106, Qt::Key_Right},   Key{125, 108, Qt::Key_Down},
    Key{126, 103, Qt::Key_Up},
};

// Bit positions of the X protocol's modifier state. Lock (bit 1), Mod2 (bit 4), Mod3 (bit 5) and
// Mod5 (bit 7) have no constant here, which is how they drop out of fromXModifiers().
constexpr std::uint32_t kXShift = 1 << 0;
constexpr std::uint32_t kXControl = 1 << 2;
constexpr std::uint32_t kXMod1 = 1 << 3;
constexpr std::uint32_t kXMod4 = 1 << 6;

struct ModifierPair {
    std::uint32_t mask;
    Qt::KeyboardModifier qt;
    std::uint32_t x;
};
// The row order does not matter, since the translations test each row and OR the results together.
constexpr std::array kModifiers{
    ModifierPair{kControl, Qt::ControlModifier, kXControl},
    ModifierPair{kOption, Qt::AltModifier, kXMod1},
    ModifierPair{kShift, Qt::ShiftModifier, kXShift},
    ModifierPair{kCommand, Qt::MetaModifier, kXMod4},
};

// Gives the first row that matches, so the order of kKeys decides between rows that share a Qt
// key. The pointer goes into the constant table and stays valid for the life of the program; null
// means no row matched.
template <class Matches>
const Key* find(Matches matches) {
    for (const Key& key : kKeys)
        if (matches(key)) return &key;
    return nullptr;
}

const Key* atVirtualKey(std::uint16_t virtualKey) {
    return find([virtualKey](const Key& key) { return key.virtualKey == virtualKey; });
}

}  // namespace

std::optional<std::uint16_t> evdevCode(std::uint16_t virtualKey) {
    const Key* key = atVirtualKey(virtualKey);
    if (key == nullptr) return std::nullopt;
    return key->evdev;
}

std::optional<std::uint8_t> xKeycode(std::uint16_t virtualKey) {
    // Space, virtual key 49, has evdev code 57 and so X keycode 65. The sum is computed as int, so
    // it cannot wrap before the range check, and the check must come before the cast to 8 bits,
    // which would turn 256 into 0.
    const auto evdev = evdevCode(virtualKey);
    // X keycodes are 8 to 255.
    if (!evdev || *evdev + 8 > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*evdev + 8);
}

std::optional<std::uint16_t> fromXKeycode(std::uint32_t keycode) {
    if (keycode < 8) return std::nullopt;
    // The offset is added to the row's code instead of being taken from the argument, so no
    // unsigned subtraction can wrap. Keycode 65 matches the row with evdev code 57 and gives
    // virtual key 49.
    const Key* key = find([keycode](const Key& k) { return k.evdev + 8u == keycode; });
    if (key == nullptr) return std::nullopt;
    return key->virtualKey;
}

std::optional<int> qtKey(std::uint16_t virtualKey) {
    const Key* key = atVirtualKey(virtualKey);
    if (key == nullptr) return std::nullopt;
    return key->qt;
}

// Not a full inverse of qtKey(): codes 47 and 65 both give Qt::Key_Period, but the search meets 47
// first, so the keypad's 65 comes back as 47. Code that must keep the keypad apart has to hold on
// to the virtual key code.
std::optional<std::uint16_t> fromQtKey(int qt) {
    const Key* key = find([qt](const Key& k) { return k.qt == qt; });
    if (key == nullptr) return std::nullopt;
    return key->virtualKey;
}

// Control with Alt gives 0x1000 | 0x800 = 0x1800. Flags without a row, such as the keypad's, leave
// the mask unchanged.
std::uint32_t fromQtModifiers(Qt::KeyboardModifiers modifiers) {
    std::uint32_t mask = 0;
    for (const ModifierPair& pair : kModifiers)
        if (modifiers.testFlag(pair.qt)) mask |= pair.mask;
    return mask;
}

Qt::KeyboardModifiers qtModifiers(std::uint32_t mask) {
    Qt::KeyboardModifiers modifiers;
    // Bits of the mask outside the four rows are skipped; a mask of 0 gives no modifiers.
    for (const ModifierPair& pair : kModifiers)
        if (mask & pair.mask) modifiers |= pair.qt;
    return modifiers;
}

// Command with Shift, 0x100 | 0x200, becomes Mod4 | Shift, 0x40 | 0x01 = 0x41. The highest bit
// used is bit 6, so the result fits 16 bits.
std::uint16_t xModifiers(std::uint32_t mask) {
    std::uint16_t state = 0;
    for (const ModifierPair& pair : kModifiers)
        if (mask & pair.mask) state |= pair.x;
    return state;
}

// With Num Lock on and Control held the state is 0x10 | 0x04 = 0x14; only the Control bit has a
// row, so the mask is 0x1000, the same as without Num Lock.
std::uint32_t fromXModifiers(std::uint32_t state) {
    std::uint32_t mask = 0;
    for (const ModifierPair& pair : kModifiers)
        if (state & pair.x) mask |= pair.mask;
    return mask;
}

}  // namespace quarn::KeyCodes
