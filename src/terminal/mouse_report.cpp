#include "terminal/mouse_report.h"

#include <QChar>

namespace {

// The highest position the one-byte X10 form carries over a text channel: 32 + 95 is the last
// byte below the ones UTF-8 would turn into two.
constexpr int X10_LIMIT = 95;
// The highest position of the UTF-8 form, as in xterm.
constexpr int UTF8_LIMIT = 2015;

}  // namespace

bool mouse_report::wanted(MouseTracking tracking, Action action, bool button_held)
{
    switch (tracking) {
    case MouseTracking::NONE: return false;
    case MouseTracking::PRESS: return action == Action::PRESS;
    case MouseTracking::PRESS_RELEASE: return action != Action::MOTION;
    case MouseTracking::DRAG: return action != Action::MOTION || button_held;
    case MouseTracking::MOTION: return true;
    }
    return false;
}

QString mouse_report::encode(MouseTracking tracking, MouseEncoding encoding, int button, Action action, int column,
                             int row, bool alt, bool ctrl)
{
    int code = button;
    // Presses of X10's own mode carry no modifiers.
    if (tracking != MouseTracking::PRESS)
        code += (alt ? 8 : 0) + (ctrl ? 16 : 0);
    if (action == Action::MOTION)
        code += 32;
    const QChar final = action == Action::RELEASE && encoding == MouseEncoding::SGR ? QLatin1Char('m')
                                                                                     : QLatin1Char('M');
    // Only SGR says which button went up; the older forms send 3 for any.
    if (action == Action::RELEASE && encoding != MouseEncoding::SGR)
        code = (code & ~3) | NO_BUTTON;
    switch (encoding) {
    case MouseEncoding::SGR:
        return QStringLiteral("\x1b[<%1;%2;%3").arg(code).arg(column).arg(row) + final;
    case MouseEncoding::URXVT:
        return QStringLiteral("\x1b[%1;%2;%3M").arg(code + 32).arg(column).arg(row);
    case MouseEncoding::X10:
    case MouseEncoding::UTF8: {
        const int limit = encoding == MouseEncoding::X10 ? X10_LIMIT : UTF8_LIMIT;
        if (column > limit || row > limit)
            return QString();
        QString report = QStringLiteral("\x1b[M");
        for (const int value : {code, column, row})
            report += QChar(32 + value);
        return report;
    }
    }
    return QString();
}
