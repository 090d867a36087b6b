// The terminal's own commands, which it takes from the keyboard instead of the shell: the find bar
// and the font size.
#include "terminal/find_bar.h"
#include "terminal/ssh_terminal.h"

#include <QFontInfo>
#include <QScrollBar>

#include <algorithm>

SshTerminal::Command SshTerminal::command_for_key(int key, Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (held == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_F)
        return Command::FIND;
    // Shift may be held: on many keyboards "+", or even "0", is a shifted key.
    if ((held & ~Qt::ShiftModifier) != Qt::ControlModifier)
        return Command::NONE;
    switch (key) {
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return Command::LARGER_FONT;
    case Qt::Key_Minus:
        return Command::SMALLER_FONT;
    case Qt::Key_0:
        return Command::DEFAULT_FONT;
    default:
        return Command::NONE;
    }
}

bool SshTerminal::run_command(Command command)
{
    switch (command) {
    case Command::FIND:
        open_find();
        return true;
    case Command::LARGER_FONT:
        change_font_size(1);
        return true;
    case Command::SMALLER_FONT:
        change_font_size(-1);
        return true;
    case Command::DEFAULT_FONT:
        reset_font_size();
        return true;
    case Command::NONE:
        break;
    }
    return false;
}

void SshTerminal::open_find()
{
    if (!find_bar)
        find_bar = new FindBar(*this);
    find_bar->open();
}

int SshTerminal::font_pixels() const
{
    return QFontInfo(font()).pixelSize();
}

void SshTerminal::change_font_size(int steps)
{
    ensurePolished();
    if (default_font_pixels_ == 0)
        default_font_pixels_ = font_pixels();
    const int pixels = std::clamp(font_pixels() + steps, MIN_FONT_PIXELS, MAX_FONT_PIXELS);
    if (pixels != font_pixels())
        set_font_pixels(pixels);
}

void SshTerminal::reset_font_size()
{
    if (default_font_pixels_ != 0 && font_pixels() != default_font_pixels_)
        set_font_pixels(default_font_pixels_);
}

void SshTerminal::set_font_pixels(int pixels)
{
    QScrollBar* bar = verticalScrollBar();
    // At the bottom as new output counts it: less than four lines above.
    const bool at_bottom = bar->maximum() - bar->value() < 4;
    // The window's style sheet names the terminal's font size, and a style sheet outranks
    // setFont; one of the terminal's own outranks the window's.
    setStyleSheet(pixels == default_font_pixels_
                      ? QString()
                      : QString("#terminal{font-size:%1px;}").arg(pixels));
    fit_screen();
    render_screen();
    if (!at_bottom)
        return;
    // The view lays the rows out in the new font in its own time, which moves the bottom; a reader
    // left above it would no longer be followed by new output. The bottom is held until the
    // view is scrolled away from it.
    holding_bottom_ = true;
    bar->setValue(bar->maximum());
    connect(bar, &QScrollBar::rangeChanged, this, &SshTerminal::hold_bottom, Qt::UniqueConnection);
    connect(bar, &QScrollBar::valueChanged, this, &SshTerminal::release_bottom,
            Qt::UniqueConnection);
}

void SshTerminal::hold_bottom()
{
    if (holding_bottom_)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void SshTerminal::release_bottom(int value)
{
    if (value < verticalScrollBar()->maximum())
        holding_bottom_ = false;
}
