/*
 * Maps Qt key codes to RDP scan codes as a US keyboard would give them, and tells modifier scan
 * codes apart. Two static tables are built on first use. One holds keys that sit in one place
 * only. The other holds keys found both on the main block and on the keypad, chosen by the keypad
 * flag. scan_code_for_qt_key looks in the doubled table first, then the single one, and gives 0
 * when neither has the key.
 */
#include "platform/linux/freerdp_keys.h"

#include <Qt>

#include <unordered_map>

namespace platform::linux_backend {
namespace {

// OR-ing this into a code marks the extended set; for example, 0x5B | EXT gives 0x15B.
const uint32_t EXT = RDP_EXTENDED;

// Keys whose scan code does not depend on the keypad flag.
const std::unordered_map<int, uint32_t>& main_keys()
{
    // Built once on first call. Shifted symbols share their key's code: Key_Exclam gives 0x02, as
    // the 1 key does on the main block, and Backtab shares Tab's 0x0F.
    static const std::unordered_map<int, uint32_t> keys = {
        {Qt::Key_Escape, 0x01}, {Qt::Key_Tab, 0x0F}, {Qt::Key_Backtab, 0x0F},
        {Qt::Key_Backspace, 0x0E}, {Qt::Key_Return, 0x1C}, {Qt::Key_Space, 0x39},
        {Qt::Key_Shift, 0x2A}, {Qt::Key_Control, 0x1D}, {Qt::Key_Alt, 0x38},
        {Qt::Key_AltGr, 0x38 | EXT}, {Qt::Key_Meta, 0x5B | EXT}, {Qt::Key_Super_L, 0x5B | EXT},
        {Qt::Key_Super_R, 0x5C | EXT}, {Qt::Key_Menu, 0x5D | EXT}, {Qt::Key_CapsLock, 0x3A},
        {Qt::Key_NumLock, 0x45}, {Qt::Key_ScrollLock, 0x46}, {Qt::Key_Print, 0x37 | EXT},
        {Qt::Key_SysReq, 0x54},
        {Qt::Key_F1, 0x3B}, {Qt::Key_F2, 0x3C}, {Qt::Key_F3, 0x3D}, {Qt::Key_F4, 0x3E},
        {Qt::Key_F5, 0x3F}, {Qt::Key_F6, 0x40}, {Qt::Key_F7, 0x41}, {Qt::Key_F8, 0x42},
        {Qt::Key_F9, 0x43}, {Qt::Key_F10, 0x44}, {Qt::Key_F11, 0x57}, {Qt::Key_F12, 0x58},
        // Letters, then the symbols of a US keyboard, each with its shifted form.
        {Qt::Key_Q, 0x10}, {Qt::Key_W, 0x11}, {Qt::Key_E, 0x12}, {Qt::Key_R, 0x13},
        {Qt::Key_T, 0x14}, {Qt::Key_Y, 0x15}, {Qt::Key_U, 0x16}, {Qt::Key_I, 0x17},
        {Qt::Key_O, 0x18}, {Qt::Key_P, 0x19}, {Qt::Key_A, 0x1E}, {Qt::Key_S, 0x1F},
        {Qt::Key_D, 0x20}, {Qt::Key_F, 0x21}, {Qt::Key_G, 0x22}, {Qt::Key_H, 0x23},
        {Qt::Key_J, 0x24}, {Qt::Key_K, 0x25}, {Qt::Key_L, 0x26}, {Qt::Key_Z, 0x2C},
        {Qt::Key_X, 0x2D}, {Qt::Key_C, 0x2E}, {Qt::Key_V, 0x2F}, {Qt::Key_B, 0x30},
        {Qt::Key_N, 0x31}, {Qt::Key_M, 0x32},
        {Qt::Key_Exclam, 0x02}, {Qt::Key_At, 0x03}, {Qt::Key_NumberSign, 0x04},
        {Qt::Key_Dollar, 0x05}, {Qt::Key_Percent, 0x06}, {Qt::Key_AsciiCircum, 0x07},
        {Qt::Key_Ampersand, 0x08}, {Qt::Key_ParenLeft, 0x0A}, {Qt::Key_ParenRight, 0x0B},
        {Qt::Key_Underscore, 0x0C}, {Qt::Key_BracketLeft, 0x1A}, {Qt::Key_BraceLeft, 0x1A},
        {Qt::Key_BracketRight, 0x1B}, {Qt::Key_BraceRight, 0x1B}, {Qt::Key_Semicolon, 0x27},
        {Qt::Key_Colon, 0x27}, {Qt::Key_Apostrophe, 0x28}, {Qt::Key_QuoteDbl, 0x28},
        {Qt::Key_QuoteLeft, 0x29}, {Qt::Key_AsciiTilde, 0x29}, {Qt::Key_Backslash, 0x2B},
        {Qt::Key_Bar, 0x2B}, {Qt::Key_Less, 0x33}, {Qt::Key_Greater, 0x34},
        {Qt::Key_Question, 0x35},
    };
    return keys;
}

// Keys that sit both on the main block and on the keypad, as (main, keypad).
struct TwoPlaces {
    uint32_t main;
    uint32_t keypad;
};

const std::unordered_map<int, TwoPlaces>& doubled_keys()
{
    // Without the keypad flag the main value is taken. Key_Home gives 0x147, the navigation
    // block's code; with the flag it gives 0x47, the code keypad 7 also sends. Enter is extended
    // in both places, and Asterisk off the keypad takes the 8 key's code 0x09.
    static const std::unordered_map<int, TwoPlaces> keys = {
        {Qt::Key_1, {0x02, 0x4F}}, {Qt::Key_2, {0x03, 0x50}}, {Qt::Key_3, {0x04, 0x51}},
        {Qt::Key_4, {0x05, 0x4B}}, {Qt::Key_5, {0x06, 0x4C}}, {Qt::Key_6, {0x07, 0x4D}},
        {Qt::Key_7, {0x08, 0x47}}, {Qt::Key_8, {0x09, 0x48}}, {Qt::Key_9, {0x0A, 0x49}},
        {Qt::Key_0, {0x0B, 0x52}}, {Qt::Key_Minus, {0x0C, 0x4A}}, {Qt::Key_Plus, {0x0D, 0x4E}},
        {Qt::Key_Equal, {0x0D, 0x0D}}, {Qt::Key_Asterisk, {0x09, 0x37}},
        {Qt::Key_Slash, {0x35, 0x35 | EXT}}, {Qt::Key_Enter, {0x1C | EXT, 0x1C | EXT}},
        {Qt::Key_Insert, {0x52 | EXT, 0x52}}, {Qt::Key_Delete, {0x53 | EXT, 0x53}},
        {Qt::Key_Home, {0x47 | EXT, 0x47}}, {Qt::Key_End, {0x4F | EXT, 0x4F}},
        {Qt::Key_PageUp, {0x49 | EXT, 0x49}}, {Qt::Key_PageDown, {0x51 | EXT, 0x51}},
        {Qt::Key_Left, {0x4B | EXT, 0x4B}}, {Qt::Key_Up, {0x48 | EXT, 0x48}},
        {Qt::Key_Right, {0x4D | EXT, 0x4D}}, {Qt::Key_Down, {0x50 | EXT, 0x50}},
        {Qt::Key_Period, {0x34, 0x53}}, {Qt::Key_Comma, {0x33, 0x53}},
    };
    return keys;
}

}  // namespace

// The doubled table is tried first, and 0 comes back for any key neither table holds.
uint32_t scan_code_for_qt_key(int key, bool keypad)
{
    const auto doubled = doubled_keys().find(key);
    if (doubled != doubled_keys().end())
        return keypad ? doubled->second.keypad : doubled->second.main;
    const auto single = main_keys().find(key);
    return single == main_keys().end() ? 0 : single->second;
}

bool is_modifier_scan_code(uint32_t code)
{
    switch (code) {
    // Both Shift codes, Ctrl and Alt each plain and extended, and the two extended Windows keys
    // count as modifiers; every other code, including 0, does not.
    case 0x2A: case 0x36: case 0x1D: case 0x1D | EXT: case 0x38: case 0x38 | EXT:
    case 0x5B | EXT: case 0x5C | EXT:
        return true;
    default:
        return false;
    }
}

}  // namespace platform::linux_backend
