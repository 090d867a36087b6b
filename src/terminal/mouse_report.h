#pragma once

#include "terminal/terminal_screen.h"

#include <QString>

// What a program that asked for the mouse (xterm's modes 9, 1000, 1002 and 1003) hears of it, in
// the encoding it chose (X10 bytes, UTF-8, SGR 1006 or urxvt 1015).
namespace mouse_report {

// Buttons as xterm numbers them; NO_BUTTON is motion with no button held.
enum Button { LEFT = 0, MIDDLE = 1, RIGHT = 2, NO_BUTTON = 3, WHEEL_UP = 64, WHEEL_DOWN = 65 };
enum class Action { PRESS, RELEASE, MOTION };

// Whether a program in that mode is told of the action.
bool wanted(MouseTracking tracking, Action action, bool button_held);
// The report of an action at a cell (column and row counted from 1), or empty where the
// encoding cannot carry that position.
QString encode(MouseTracking tracking, MouseEncoding encoding, int button, Action action, int column, int row,
               bool alt, bool ctrl);

}  // namespace mouse_report
