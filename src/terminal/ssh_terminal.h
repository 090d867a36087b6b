#pragma once

#include "terminal/find_target.h"
#include "terminal/terminal_cell.h"
#include "terminal/vterm_screen.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPlainTextEdit>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QTimer>

#include <functional>
#include <memory>

class FindBar;
class QShortcut;
class TerminalDocument;

// The terminal of an SSH session view: a read-only text view of the remote shell's screen as the
// screen emulator keeps it, with the history above it, and the keyboard, mouse and clipboard input
// that it turns into text for the shell; a few keys of its own find text and size the font.
class SshTerminal : public QPlainTextEdit, public FindTarget {
    Q_OBJECT
public:
    using ScreenMaker = std::function<std::unique_ptr<VtermScreen>()>;

    static constexpr int COLUMNS = 120;
    static constexpr int LINES = 36;
    // The default history; the user's preference may keep more (TerminalPreferences).
    static constexpr int HISTORY = 2000;
    // Under a flood of output the document is drawn at most once in this many milliseconds, and
    // less often while a drawing takes more than half of it.
    static constexpr int RENDER_INTERVAL_MS = 16;
    // The least size a resize gives the screen, however small the widget.
    static constexpr int MIN_COLUMNS = 20;
    static constexpr int MIN_ROWS = 5;
    // The font sizes, in pixels, that zooming stays within; each step is one pixel.
    static constexpr int MIN_FONT_PIXELS = 8;
    static constexpr int MAX_FONT_PIXELS = 48;

    // What the terminal does itself with a key instead of sending it to the shell.
    enum class Command { NONE, FIND, LARGER_FONT, SMALLER_FONT, DEFAULT_FONT };

    // The colours of the sixteen named terminal colours.
    static const QHash<QString, QString> ANSI_COLORS;
    static const QString DEFAULT_FG;
    static const QString DEFAULT_BG;

    SshTerminal();
    // Makes the emulator with make_screen; when that fails the terminal shows plain text for its
    // whole life.
    explicit SshTerminal(const ScreenMaker& make_screen);
    ~SshTerminal() override;

    // Takes a piece of shell output.
    void feed(const QString& data);
    static QColor color(const QString& value, const QString& fallback);
    static QTextCharFormat char_format(const TerminalCell& cell, bool cursor = false);
    // Brings the document up to the emulator's history and screen now.
    void render_screen();
    // The width of one character cell and the height of one row as the view lays them out.
    QSizeF cell_size() const;
    // Gives the emulator the rows and columns that fit the view, and tells of a change.
    void fit_screen();

    // Input (terminal_input.cpp).
    void paste_clipboard();
    void open_context_menu(const QPoint& pos);
    // Whether the key goes to the shell although the window has a shortcut for it: Ctrl+F,
    // Ctrl+N and Ctrl+V while the preference gives them to the shell.
    static bool claims_key(int key, Qt::KeyboardModifiers modifiers);

    // The terminal's own commands (terminal_commands.cpp).
    static Command command_for_key(int key, Qt::KeyboardModifiers modifiers);
    // Carries out a command; false for NONE.
    bool run_command(Command command);
    // Opens the find bar, making it on first use.
    void open_find();
    // The font size of this terminal alone; it is not kept when the terminal goes.
    int font_pixels() const;
    void change_font_size(int steps);
    void reset_font_size();

    // What the find bar asks of the terminal.
    QPlainTextEdit* text_view() override { return this; }
    qreal row_height() const override { return cell_size().height(); }
    const QList<QShortcut*>& terminal_shortcuts() const override { return navigation_shortcuts; }
    bool run_key_command(int key, Qt::KeyboardModifiers modifiers) override
    {
        return run_command(command_for_key(key, modifiers));
    }

    std::unique_ptr<VtermScreen> screen;
    std::unique_ptr<VtermStream> stream;
    QList<QShortcut*> navigation_shortcuts;
    FindBar* find_bar = nullptr;

signals:
    // Text for the remote shell.
    void send_data(const QString& text);
    // The emulator's size has just changed to this many columns and rows.
    void terminal_resized(int columns, int rows);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // How many letters the width of a cell is measured over, so that rounding does not show.
    static constexpr int CELL_PROBE_LENGTH = 100;

    void make_shortcuts();
    void follow_preferences();
    // What a key without a text of its own sends, or nothing.
    QString key_text(int key) const;
    void send(const QString& text);
    void set_font_pixels(int pixels);
    void hold_bottom();
    void release_bottom(int value);

    std::unique_ptr<TerminalDocument> document_view_;
    QTimer render_timer_;
    // Time since the end of the last drawing; invalid before the first.
    QElapsedTimer since_render_;
    qint64 last_render_ms_ = 0;
    // The size the style sheet gives, learnt at the first zoom; 0 before.
    int default_font_pixels_ = 0;
    // Set by a font change made at the bottom, until the view is scrolled away from it.
    bool holding_bottom_ = false;
    // Ctrl+V, which pastes only while the preference leaves it to the window.
    QShortcut* ctrl_v_paste_ = nullptr;
};
