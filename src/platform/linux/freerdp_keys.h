#pragma once

#include <cstdint>

namespace platform::linux_backend {

// An RDP keyboard scan code: the code in the low byte, RDP_EXTENDED for the keys of the
// extended set (arrows, right-hand modifiers, ...); 0 for a key the table does not know.
inline constexpr uint32_t RDP_EXTENDED = 0x100;

// The scan code of a Qt key on a US keyboard. Used where the system gives no key code of its
// own (synthesised events, other display servers); shifted symbols map to their key.
uint32_t scan_code_for_qt_key(int key, bool keypad);

// True for Shift, Ctrl, Alt, AltGr and the Windows keys.
bool is_modifier_scan_code(uint32_t code);

}  // namespace platform::linux_backend
