// The input side of SshTerminal: keys, shortcuts, clipboard, context menu and mouse.
#include "terminal/ssh_terminal.h"

#include "common/failure.h"
#include "terminal/terminal_preferences.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// Maps keys that send a fixed sequence to it; every other key gives an empty string, which
// keyPressEvent takes as the cue to fall back to the event's own text.
QString special_key_text(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("\r");
    case Qt::Key_Backspace:
        return QStringLiteral("\x7f");
    case Qt::Key_Tab:
        return QStringLiteral("\t");
    case Qt::Key_Backtab:
        return QStringLiteral("\x1b[Z");
    case Qt::Key_Escape:
        return QStringLiteral("\x1b");
    case Qt::Key_Insert:
        return QStringLiteral("\x1b[2~");
    case Qt::Key_Delete:
        return QStringLiteral("\x1b[3~");
    case Qt::Key_PageUp:
        return QStringLiteral("\x1b[5~");
    case Qt::Key_PageDown:
        return QStringLiteral("\x1b[6~");
    case Qt::Key_F1:
        return QStringLiteral("\x1bOP");
    case Qt::Key_F2:
        return QStringLiteral("\x1bOQ");
    case Qt::Key_F3:
        return QStringLiteral("\x1bOR");
    case Qt::Key_F4:
        return QStringLiteral("\x1bOS");
    case Qt::Key_F5:
        return QStringLiteral("\x1b[15~");
    case Qt::Key_F6:
        return QStringLiteral("\x1b[17~");
    case Qt::Key_F7:
        return QStringLiteral("\x1b[18~");
    case Qt::Key_F8:
        return QStringLiteral("\x1b[19~");
    case Qt::Key_F9:
        return QStringLiteral("\x1b[20~");
    case Qt::Key_F10:
        return QStringLiteral("\x1b[21~");
    case Qt::Key_F11:
        return QStringLiteral("\x1b[23~");
    case Qt::Key_F12:
        return QStringLiteral("\x1b[24~");
    default:
        return QString();
    }
}

// The cursor keys, in the order of TerminalScreen::CursorKey, and what they send while the
// application has not asked for application cursor keys.
const Qt::Key CURSOR_KEYS[] = {Qt::Key_Up, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left, Qt::Key_Home, Qt::Key_End};
const char* const NORMAL_CURSOR_KEYS[] = {"\x1b[A", "\x1b[B", "\x1b[C", "\x1b[D", "\x1b[H", "\x1b[F"};

// What a program that asked for bracketed paste gets around a paste.
const QString PASTE_START = QStringLiteral("\x1b[200~");
const QString PASTE_END = QStringLiteral("\x1b[201~");
// A wheel step as Qt counts it.
constexpr int WHEEL_STEP = 120;

// The xterm number of a mouse button, or -1 for one xterm does not report.
int xterm_button(Qt::MouseButton button)
{
    // The number goes to report_mouse and into mouse_button_; -1 keeps other buttons out of both,
    // so their events go to selection, paste or Qt's own handling.
    switch (button) {
    case Qt::LeftButton: return mouse_report::LEFT;
    case Qt::MiddleButton: return mouse_report::MIDDLE;
    case Qt::RightButton: return mouse_report::RIGHT;
    default: return -1;
    }
}

}  // namespace

// Cursor keys are found by position in CURSOR_KEYS and cast to TerminalScreen::CursorKey, so the
// array and the enum must stay in the same order. With a screen, the sequence comes from its
// cursor-key mode, read under the screen lock; without one, the normal sequences are used. Every
// other key goes to special_key_text.
QString SshTerminal::key_text(int key) const
{
    for (int i = 0; i < static_cast<int>(std::size(CURSOR_KEYS)); ++i) {
        if (key != CURSOR_KEYS[i])
            continue;
        if (!screen)
            return QLatin1String(NORMAL_CURSOR_KEYS[i]);
        const auto held = lock_screen();
        return QString::fromLatin1(screen->cursor_key(static_cast<TerminalScreen::CursorKey>(i)));
    }
    return special_key_text(key);
}

// Each shortcut is active while this widget or one of its children has focus, and is kept in
// navigation_shortcuts. The Ctrl+V one is also kept in ctrl_v_paste_, so that follow_preferences
// can switch it off.
void SshTerminal::make_shortcuts()
{
    const auto add = [this](const char* keys, auto action) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(keys)), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        navigation_shortcuts.append(shortcut);
        return shortcut;
    };
    // The arrows go through key_text, so a shortcut press still follows the screen's cursor-key
    // mode.
    add("Up", [this] { send(key_text(Qt::Key_Up)); });
    add("Down", [this] { send(key_text(Qt::Key_Down)); });
    ctrl_v_paste_ = add("Ctrl+V", [this] { paste_clipboard(); });
    add("Ctrl+Shift+V", [this] { paste_clipboard(); });
    add("Shift+Insert", [this] { paste_clipboard(); });
    add("Ctrl+Shift+C", [this] { copy(); });
    add("Ctrl+Insert", [this] { copy(); });
    // Tab and Shift+Tab become terminal input, never focus moves; focusNextPrevChild refuses those
    // as well.
    add("Tab", [this] { send(QStringLiteral("\t")); });
    add("Shift+Tab", [this] { send(QStringLiteral("\x1b[Z")); });
}

void SshTerminal::follow_preferences()
{
    // While keys go to the shell, this shortcut is off and Ctrl+V reaches keyPressEvent, which
    // sends it as character 22.
    ctrl_v_paste_->setEnabled(!TerminalPreferences::instance().keys_to_shell());
    // Only this thread sets the history limit.
    if (screen && screen->grid().history_limit() != TerminalPreferences::instance().history_rows())
        apply_history_preference();
}

// Returns true only while keys go to the shell, and only for Ctrl+F, Ctrl+N or Ctrl+V with Ctrl
// alone, or for Ctrl+Alt+V. For example, Ctrl+Shift+V gives false, so the Ctrl+Shift+V paste
// shortcut still fires.
bool SshTerminal::claims_key(int key, Qt::KeyboardModifiers modifiers)
{
    // Bits other than these four modifiers, such as the keypad flag, are dropped before the
    // comparisons.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Ctrl+Alt+V too: while Ctrl+V pastes, it pastes as well.
    const bool ctrl_letter = held == Qt::ControlModifier
        || (key == Qt::Key_V && held == (Qt::ControlModifier | Qt::AltModifier));
    return ctrl_letter && (key == Qt::Key_F || key == Qt::Key_N || key == Qt::Key_V)
        && TerminalPreferences::instance().keys_to_shell();
}

bool SshTerminal::event(QEvent* event)
{
    // A shortcut of the window fires unless the widget with the keyboard claims the key first;
    // the find field's keys come here too, and stay the window's.
    if (event->type() == QEvent::ShortcutOverride && hasFocus()) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override stops the shortcut and delivers the key to keyPressEvent instead.
        if (claims_key(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void SshTerminal::send(const QString& text)
{
    // What the user types or pastes brings the view down to the prompt, as xterm's scrollKey does.
    QScrollBar* bar = verticalScrollBar();
    // The scroll bar moves first, so the view is on the live screen before the data leaves through
    // send_data.
    bar->setValue(bar->maximum());
    emit send_data(text);
}

// The order sets the priority. Bound commands come first, then Shift+PageUp/PageDown scrolling,
// then Ctrl+C copying (only while text is selected), then Ctrl+V pasting (only when keys don't go
// to the shell), then control letters, and last the key's sequence or typed text.
void SshTerminal::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    const bool ctrl = modifiers & Qt::ControlModifier;
    // When run_command reports that it handled the key, nothing is sent.
    if (run_command(command_for_key(key, modifiers)))
        return;
    if ((modifiers & Qt::ShiftModifier) && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        verticalScrollBar()->triggerAction(key == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                  : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    // Without a selection, Ctrl+C falls through to the control-letter case and reaches the shell
    // as character 3.
    if (ctrl && key == Qt::Key_C && has_selection()) {
        copy();
        return;
    }
    if (ctrl && key == Qt::Key_V && !TerminalPreferences::instance().keys_to_shell()) {
        paste_clipboard();
        return;
    }
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Ctrl with a letter sends the letter's place in the alphabet: Ctrl+A gives 1, Ctrl+C
        // gives 3 and Ctrl+Z gives 26.
        send(QString(QChar(key - Qt::Key_A + 1)));
        return;
    }
    // A sequence from key_text wins over the event's text; for example, Return sends a carriage
    // return whatever text the event carries.
    QString text = key_text(key);
    if (text.isEmpty())
        text = event->text();
    // Alt puts an ESC byte in front, so Alt+x sends ESC then x. A key with neither a sequence nor
    // text, such as a lone Shift, sends nothing.
    if (!text.isEmpty() && (modifiers & Qt::AltModifier))
        text.prepend(QChar(0x1b));
    if (!text.isEmpty())
        send(text);
}

void SshTerminal::paste_clipboard()
{
    paste(QGuiApplication::clipboard()->text());
}

void SshTerminal::paste_selection()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // Where the platform has no selection clipboard, the middle button pastes the ordinary
    // clipboard.
    paste(clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : clipboard->text());
}

// Empty text sends nothing and leaves focus where it is.
void SshTerminal::paste(QString text)
{
    if (text.isEmpty())
        return;
    // Line endings are made uniform in three steps, and the order matters: CRLF is folded first so
    // it doesn't become two line ends. For example, "a\r\nb\n" becomes "a\nb\n" and then "a\rb\r",
    // so each line ends as a typed Return would.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    // With bracketed paste the wrapped text goes out at once, and the multi-line question is never
    // asked.
    if (screen_modes().bracketed_paste) {
        // An end mark inside the text would end the paste early and run the rest as typed.
        text.remove(PASTE_END);
        text = PASTE_START + text + PASTE_END;
    } else {
        // Trailing carriage returns are left out of the count. So "ls\r" counts as one line and
        // goes straight out, while "a\rb\r" counts as two and may ask first.
        int end = text.size();
        while (end > 0 && text[end - 1] == QLatin1Char('\r'))
            --end;
        const int lines = text.leftRef(end).count(QLatin1Char('\r')) + 1;
        // Declining the question drops the whole paste.
        if (lines > 1 && TerminalPreferences::instance().confirm_multiline_paste() && !confirm_paste(text, lines))
            return;
    }
    send(text);
    // Focus comes back to the terminal after a paste, including one chosen from the context menu.
    setFocus();
}

// Returns true only when Paste is clicked; Cancel or closing the box gives false. Paste is the
// default button, so Enter accepts.
bool SshTerminal::confirm_paste(const QString& text, int lines)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Paste several lines"),
                    QStringLiteral("The text has %1 lines, and the shell runs each line as it arrives. "
                                   "Paste it?").arg(lines),
                    QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("paste_confirmation"));
    QPushButton* paste_button = box.addButton(QStringLiteral("Paste"), QMessageBox::AcceptRole);
    box.setDefaultButton(paste_button);
    // The details show at most 2000 characters, with carriage returns turned back into newlines so
    // the lines break in the box.
    QString shown = text.left(2000);
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    box.setDetailedText(shown);
    auto* again = new QCheckBox(QStringLiteral("Don't ask again"));
    box.setCheckBox(again);
    box.exec();
    if (box.clickedButton() != paste_button)
        return false;
    // The checkbox is read after exec returns; box is still in scope here.
    if (again->isChecked()) {
        try {
            TerminalPreferences::instance().set_confirm_multiline_paste(false);
        } catch (const Failure&) {
            // The paste goes ahead; the question comes again next time.
        }
    }
    return true;
}

void SshTerminal::open_context_menu(const QPoint& pos)
{
    // The right button belongs to a program that asked for the mouse; Shift brings the menu back.
    if (screen_modes().mouse != MouseTracking::NONE
        && !(QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier))
        return;
    // Copy is disabled without a selection and Paste while the clipboard has no text; Find is
    // always available.
    QMenu menu(this);
    QAction* copy_action = menu.addAction(QStringLiteral("Copy"));
    copy_action->setEnabled(has_selection());
    connect(copy_action, &QAction::triggered, this, &SshTerminal::copy);
    QAction* paste_action = menu.addAction(QStringLiteral("Paste"));
    paste_action->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    connect(paste_action, &QAction::triggered, this, &SshTerminal::paste_clipboard);
    menu.addSeparator();
    connect(menu.addAction(QStringLiteral("Find\u2026")), &QAction::triggered, this,
            &SshTerminal::open_find);
    // The request's position is in the coordinates of the viewport, inside the frame and padding.
    menu.exec(viewport()->mapToGlobal(pos));
}

QPoint SshTerminal::screen_cell_at(const QPoint& point) const
{
    const auto held = lock_screen();
    const int column = std::clamp((point.x() - MARGIN) / cell_width_ + 1, 1, screen->columns());
    const int line = row_at(point.y()) - (row_count() - screen->lines()) + 1;
    return QPoint(column, std::clamp(line, 1, screen->lines()));
}

// Returns true whenever the program tracks the mouse and Shift isn't held, even if nothing is
// sent, so callers treat the event as used. False leaves the event to selection and paste.
// mouse_report::wanted decides, per tracking mode, whether this action is reported with or without
// a button held.
bool SshTerminal::report_mouse(int button, mouse_report::Action action, const QPoint& point,
                               Qt::KeyboardModifiers modifiers)
{
    // Shift keeps the mouse for selecting, as in xterm.
    const TerminalScreen::Modes modes = screen_modes();
    if (modes.mouse == MouseTracking::NONE || (modifiers & Qt::ShiftModifier))
        return false;
    const QPoint cell = screen_cell_at(point);
    if (action == mouse_report::Action::MOTION && cell == last_mouse_cell_)
        return true;
    // The cell is remembered before the wanted check, so a motion that isn't reported still sets
    // the last cell.
    last_mouse_cell_ = cell;
    if (!mouse_report::wanted(modes.mouse, action, mouse_button_ >= 0))
        return true;
    const QString report = mouse_report::encode(modes.mouse, modes.mouse_encoding, button, action, cell.x(), cell.y(),
                                                modifiers & Qt::AltModifier, modifiers & Qt::ControlModifier);
    if (!report.isEmpty())
        emit send_data(report);
    return true;
}

void SshTerminal::mousePressEvent(QMouseEvent* event)
{
    // A press the program takes is remembered in mouse_button_, so its release is reported and
    // motion reports carry the button.
    const int button = xterm_button(event->button());
    if (button >= 0
        && report_mouse(button, mouse_report::Action::PRESS, event->pos(), event->modifiers())) {
        mouse_button_ = button;
        event->accept();
        return;
    }
    // With tracking off or Shift held, the middle button pastes the selection.
    if (event->button() == Qt::MiddleButton) {
        paste_selection();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A third click soon after a double-click selects the whole line.
        const bool triple = last_double_click_.isValid()
            && last_double_click_.elapsed() < QApplication::doubleClickInterval();
        // Any earlier selection is cleared, and a new one starts at the press.
        clear_selection();
        start_selection(place_at(event->pos()), triple ? SelectionUnit::LINE : SelectionUnit::CHARACTER);
        // A line selection is complete at once and is offered right away; a character selection is
        // offered on release.
        if (triple)
            offer_selection();
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

// Double clicks go to a tracking program as presses, like single clicks. Otherwise a left double
// click selects a word and starts the timer that turns a quick third press into a line selection.
void SshTerminal::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int button = xterm_button(event->button());
    if (button >= 0
        && report_mouse(button, mouse_report::Action::PRESS, event->pos(), event->modifiers())) {
        mouse_button_ = button;
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    last_double_click_.start();
    start_selection(place_at(event->pos()), SelectionUnit::WORD);
    offer_selection();
    event->accept();
}

void SshTerminal::mouseMoveEvent(QMouseEvent* event)
{
    // Motion is reported only outside a drag-select; with no button held it is sent as NO_BUTTON,
    // for modes that want plain motion.
    if (!selecting_) {
        const int held = mouse_button_ >= 0 ? mouse_button_ : mouse_report::NO_BUTTON;
        if (report_mouse(held, mouse_report::Action::MOTION, event->pos(), event->modifiers())) {
            event->accept();
            return;
        }
    }
    // Moves without a left-button drag-select go to the base class.
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // Dragged past the top or the bottom, the view follows a row at a time.
    QScrollBar* bar = verticalScrollBar();
    if (event->pos().y() < 0)
        bar->setValue(bar->value() - 1);
    else if (event->pos().y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    extend_selection(place_at(event->pos()));
    event->accept();
}

void SshTerminal::mouseReleaseEvent(QMouseEvent* event)
{
    const int button = xterm_button(event->button());
    // Only the release of the button whose press was reported is sent. mouse_button_ is cleared
    // first, so later motion counts as buttonless.
    if (button >= 0 && button == mouse_button_) {
        mouse_button_ = -1;
        // Reported even with Shift now held, so that the program never misses the release.
        report_mouse(button, mouse_report::Action::RELEASE, event->pos(),
                     event->modifiers() & ~Qt::ShiftModifier);
        event->accept();
        return;
    }
    // Ending a drag offers the selection, as a double or triple click does at once.
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        offer_selection();
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// The wheel goes to a tracking program unless Shift is held. On the alternate screen with
// alternate scroll, it becomes cursor keys. Otherwise it scrolls the view, and any leftover
// part-step is dropped.
void SshTerminal::wheelEvent(QWheelEvent* event)
{
    if (!screen) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    const TerminalScreen::Modes modes = screen_modes();
    const bool reported = modes.mouse != MouseTracking::NONE && !(event->modifiers() & Qt::ShiftModifier);
    const bool as_keys = !reported && modes.alternate_screen && modes.alternate_scroll;
    if (!reported && !as_keys) {
        wheel_delta_ = 0;
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Touchpads send parts of a step; they count once they add up to one.
    wheel_delta_ += event->angleDelta().y();
    // Division truncates toward zero, and the remainder keeps its sign. Deltas of 60 and 60 give
    // one step up; a delta of -200 gives one step down and leaves -80.
    const int steps = wheel_delta_ / WHEEL_STEP;
    wheel_delta_ -= steps * WHEEL_STEP;
    const bool up = steps > 0;
    for (int i = 0; i < std::abs(steps); ++i) {
        if (reported) {
            report_mouse(up ? mouse_report::WHEEL_UP : mouse_report::WHEEL_DOWN, mouse_report::Action::PRESS,
                         event->position().toPoint(), event->modifiers());
        } else {
            const QString key = key_text(up ? Qt::Key_Up : Qt::Key_Down);
            // Each step sends the Up or Down sequence once per system wheel-scroll line, for
            // example three times for a setting of 3.
            send(key.repeated(QApplication::wheelScrollLines()));
        }
    }
    event->accept();
}

// Returning false keeps Tab and Shift+Tab from moving focus out of the terminal.
bool SshTerminal::focusNextPrevChild(bool)
{
    return false;
}
