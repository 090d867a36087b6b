// The input side of SshTerminal: keys, shortcuts, clipboard, context menu and mouse.
#include "terminal/ssh_terminal.h"

#include "terminal/terminal_preferences.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QShortcut>

#include <iterator>

namespace {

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

}  // namespace

QString SshTerminal::key_text(int key) const
{
    for (int i = 0; i < static_cast<int>(std::size(CURSOR_KEYS)); ++i) {
        if (key != CURSOR_KEYS[i])
            continue;
        if (!screen)
            return QLatin1String(NORMAL_CURSOR_KEYS[i]);
        return QString::fromLatin1(screen->cursor_key(static_cast<TerminalScreen::CursorKey>(i)));
    }
    return special_key_text(key);
}

void SshTerminal::make_shortcuts()
{
    const auto add = [this](const char* keys, auto action) {
        auto* shortcut = new QShortcut(QKeySequence(QLatin1String(keys)), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
        navigation_shortcuts.append(shortcut);
        return shortcut;
    };
    add("Up", [this] { send(key_text(Qt::Key_Up)); });
    add("Down", [this] { send(key_text(Qt::Key_Down)); });
    ctrl_v_paste_ = add("Ctrl+V", [this] { paste_clipboard(); });
    add("Ctrl+Shift+V", [this] { paste_clipboard(); });
    add("Shift+Insert", [this] { paste_clipboard(); });
    add("Ctrl+Shift+C", [this] { copy(); });
    add("Ctrl+Insert", [this] { copy(); });
    add("Tab", [this] { send(QStringLiteral("\t")); });
    add("Shift+Tab", [this] { send(QStringLiteral("\x1b[Z")); });
}

void SshTerminal::follow_preferences()
{
    ctrl_v_paste_->setEnabled(!TerminalPreferences::instance().keys_to_shell());
    if (screen && screen->grid().history_limit() != TerminalPreferences::instance().history_rows())
        apply_history_preference();
}

bool SshTerminal::claims_key(int key, Qt::KeyboardModifiers modifiers)
{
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
        if (claims_key(key->key(), key->modifiers())) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void SshTerminal::send(const QString& text)
{
    emit send_data(text);
}

void SshTerminal::keyPressEvent(QKeyEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const int key = event->key();
    const bool ctrl = modifiers & Qt::ControlModifier;
    if (run_command(command_for_key(key, modifiers)))
        return;
    if ((modifiers & Qt::ShiftModifier) && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        verticalScrollBar()->triggerAction(key == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                  : QAbstractSlider::SliderPageStepAdd);
        return;
    }
    if (ctrl && key == Qt::Key_C && has_selection()) {
        copy();
        return;
    }
    if (ctrl && key == Qt::Key_V && !TerminalPreferences::instance().keys_to_shell()) {
        paste_clipboard();
        return;
    }
    if (ctrl && key >= Qt::Key_A && key <= Qt::Key_Z) {
        send(QString(QChar(key - Qt::Key_A + 1)));
        return;
    }
    QString text = key_text(key);
    if (text.isEmpty())
        text = event->text();
    if (!text.isEmpty() && (modifiers & Qt::AltModifier))
        text.prepend(QChar(0x1b));
    if (!text.isEmpty())
        send(text);
}

void SshTerminal::paste_clipboard()
{
    QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QLatin1Char('\n'), QLatin1Char('\r'));
    send(text);
    setFocus();
}

void SshTerminal::open_context_menu(const QPoint& pos)
{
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

void SshTerminal::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        paste_clipboard();
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A third click soon after a double-click selects the whole line.
        const bool triple = last_double_click_.isValid()
            && last_double_click_.elapsed() < QApplication::doubleClickInterval();
        clear_selection();
        start_selection(place_at(event->pos()), triple ? SelectionUnit::LINE : SelectionUnit::CHARACTER);
        event->accept();
        return;
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void SshTerminal::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    last_double_click_.start();
    start_selection(place_at(event->pos()), SelectionUnit::WORD);
    event->accept();
}

void SshTerminal::mouseMoveEvent(QMouseEvent* event)
{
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
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        event->accept();
        return;
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

bool SshTerminal::focusNextPrevChild(bool)
{
    return false;
}
