#pragma once

#include "terminal/find_target.h"
#include "terminal/glyph_cache.h"
#include "terminal/mouse_report.h"
#include "terminal/terminal_cell.h"
#include "terminal/terminal_engine.h"
#include "terminal/terminal_screen.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class FindBar;
class QPainter;
class QShortcut;

// How one cell is drawn.
struct CellStyle {
    QColor foreground;
    QColor background;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike_out = false;
    // SGR 8: nothing of the text is drawn.
    bool concealed = false;
    bool operator==(const CellStyle& other) const
    {
        return foreground == other.foreground && background == other.background && bold == other.bold
            && italic == other.italic && underline == other.underline && strike_out == other.strike_out
            && concealed == other.concealed;
    }
};

// A piece of a drawn row: cells of one look, and what they show.
struct DrawnRun {
    QString text;
    CellStyle style;
};

// The terminal of an SSH session view: it draws the remote shell's screen as the emulator keeps it,
// with the history above it, on a grid of cells it paints itself, and turns the keyboard, the
// mouse and the clipboard into text for the shell; a few keys of its own find text and size the
// font. The emulator may be fed on the connection's own thread (output_port); the rows in view
// are copied from it when they change, at most once a frame under a flood of output, and only
// the copy is painted.
class SshTerminal : public QAbstractScrollArea, public FindTarget {
    Q_OBJECT
public:
    using ScreenMaker = std::function<std::unique_ptr<TerminalScreen>()>;

    static constexpr int COLUMNS = 120;
    static constexpr int LINES = 36;
    // The default history; the user's preference may keep more (TerminalPreferences).
    static constexpr int HISTORY = 2000;
    // Under a flood of output the view is drawn at most once in this many milliseconds, and
    // less often while a drawing takes more than half of it.
    static constexpr int RENDER_INTERVAL_MS = 16;
    // The least size a resize gives the screen, however small the widget.
    static constexpr int MIN_COLUMNS = 20;
    static constexpr int MIN_ROWS = 5;
    // The font sizes, in pixels, that zooming stays within; each step is one pixel.
    static constexpr int MIN_FONT_PIXELS = 8;
    static constexpr int MAX_FONT_PIXELS = 48;
    // Room between the edges of the view and the cells.
    static constexpr int MARGIN = 4;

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

    // Takes a piece of shell output on the GUI thread; what the screen shows has taken it on return.
    void feed(const QString& data);
    // A port for a connection to feed its output through from its own thread; the port given
    // before is closed.
    std::shared_ptr<TerminalPort> output_port();
    // Held while reading `screen` from the GUI thread while a connection may be feeding it.
    std::unique_lock<std::recursive_mutex> lock_screen() const { return engine_->lock(); }
    static QColor color(const QString& value, const QString& fallback);
    static CellStyle cell_style(const TerminalCell& cell, bool cursor = false);
    // Brings the view up to the emulator's history and screen now.
    void render_screen();
    // The width of one character cell and the height of one row.
    QSizeF cell_size() const;
    // Gives the emulator the rows and columns that fit the view, and tells of a change.
    void fit_screen();

    // The rows the view reaches: the newest of history and screen, as many as the history keeps.
    int row_count() const;
    // A row's text up to its last character (on the cursor's row at least up to the cursor).
    QString row_text(int row) const;
    // Every row's text, a line each.
    QString plain_text() const;
    // How a row is drawn, run by run of cells that look the same.
    QList<DrawnRun> drawn_runs(int row) const;
    // Where a row is drawn in the viewport.
    QRect row_rect(int row) const;
    // The row of the view whose cells cover that point of the viewport.
    int row_at(int y) const;

    // Selection and clipboard (terminal_selection.cpp).
    bool has_selection() const;
    QString selected_text() const;
    void select_all();
    void copy();
    void clear_selection();

    // Input (terminal_input.cpp).
    void paste_clipboard();
    // Pastes the X11 primary selection, or the clipboard where there is none.
    void paste_selection();
    // Sends text as a paste: bracketed when the program asked for it, else after a question when
    // it has several lines and the preference asks for one.
    void paste(QString text);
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

    // What the find bar asks of the terminal (find_target.h).
    QWidget* find_view() override { return this; }
    std::vector<FindMatch> find_all(const QString& needle, Qt::CaseSensitivity sensitivity) const override;
    std::pair<qint64, qint64> rows_in_view() const override;
    void show_row(qint64 number) override;
    void set_find_marks(const std::vector<FindMatch>& marks, int current) override;
    const QList<QShortcut*>& terminal_shortcuts() const override { return navigation_shortcuts; }
    bool run_key_command(int key, Qt::KeyboardModifiers modifiers) override
    {
        return run_command(command_for_key(key, modifiers));
    }
    // The row number (find_target.h) of a row of the view, and back; -1 for one no longer there.
    qint64 row_number(int row) const;
    int row_of_number(qint64 number) const;
    // The marks the find bar set on rows in view, and which of them is current.
    const std::vector<FindMatch>& find_marks() const { return marks_; }
    int current_find_mark() const { return current_mark_; }

    // The emulator, owned by the engine; null in plain-text mode. Read it under lock_screen()
    // while a connection feeds it.
    TerminalScreen* screen = nullptr;
    QList<QShortcut*> navigation_shortcuts;
    FindBar* find_bar = nullptr;

signals:
    // Text for the remote shell.
    void send_data(const QString& text);
    // The emulator's size has just changed to this many columns and rows.
    void terminal_resized(int columns, int rows);

private slots:
    // Output came through the port: it is drawn like output fed here. A slot, so that the call
    // posted from the feeding thread is made by Qt alone, with nothing of ours to hand over.
    void output_arrived();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    // A row of the view as it was last copied from the emulator.
    struct ShownRow {
        uint64_t version = ~uint64_t(0);
        std::vector<GridCell> cells;
        // Reverse video of the screen applies to it.
        bool flip = false;
        bool wrapped = false;
    };
    // A row's characters up to its last one, each with the column it starts in.
    struct RowText {
        QString text;
        std::vector<int> columns;
        // The column after the last character.
        int end_column = 0;
        bool wrapped = false;
        // The character in that column, or a space.
        QChar at_column(int column) const;
    };
    // A cell's place: the row's number (find_target.h) and the column.
    struct Place {
        qint64 row = 0;
        int column = 0;
        bool operator<(const Place& o) const { return row < o.row || (row == o.row && column < o.column); }
        bool operator==(const Place& o) const { return row == o.row && column == o.column; }
    };
    enum class SelectionUnit { CHARACTER, WORD, LINE };

    // ssh_terminal.cpp
    void update_metrics();
    void take_rows();
    void update_scroll_range(bool keep_distance);
    int rows_in_viewport() const;
    int first_shown() const;
    std::vector<GridCell> row_cells(int row, bool& flip) const;
    RowText text_of_row(int row) const;
    QList<DrawnRun> runs_of(const std::vector<GridCell>& cells, bool flip, int cursor_column) const;
    QString cell_text(const GridCell& cell) const;
    // Keeps the text of each character with marks among the cells, for drawing them.
    void note_clusters(const std::vector<GridCell>& cells) const;
    int cursor_row() const;
    void apply_history_preference();
    void schedule_render();
    // The modes the program chose, copied out under the lock.
    TerminalScreen::Modes screen_modes() const;

    // terminal_painter.cpp
    void paint_row(QPainter& painter, int index, const ShownRow& row);
    CellStyle style_at(const GridCell& cell, bool flip, bool cursor, const Place& place) const;

    // terminal_input.cpp
    void make_shortcuts();
    void follow_preferences();
    // What a key without a text of its own sends, or nothing.
    QString key_text(int key) const;
    // Sends what the user typed or pasted, bringing the view to the bottom.
    void send(const QString& text);
    bool confirm_paste(const QString& text, int lines);
    // The screen's cell under a point of the viewport, column and row from 1.
    QPoint screen_cell_at(const QPoint& point) const;
    // Tells a program that asked for the mouse of an action; false when the mouse is the
    // terminal's own (no program asked, or Shift is held).
    bool report_mouse(int button, mouse_report::Action action, const QPoint& point, Qt::KeyboardModifiers modifiers);

    // terminal_selection.cpp
    Place place_at(const QPoint& point) const;
    void start_selection(const Place& place, SelectionUnit unit);
    void extend_selection(const Place& place);
    // Makes the selection the X11 primary selection.
    void offer_selection();
    std::pair<Place, Place> selection_bounds() const;
    bool selected(const Place& place) const;
    QString text_between(const Place& from, const Place& to) const;

    // terminal_commands.cpp
    void set_font_pixels(int pixels);

    std::shared_ptr<TerminalEngine> engine_;
    std::shared_ptr<TerminalPort> port_;
    // Plain-text mode, without an emulator: the lines of output as they came.
    QStringList plain_lines_;

    // The view: cell metrics and the rows in view, copied from the emulator.
    int cell_width_ = 8;
    int cell_height_ = 16;
    int baseline_ = 12;
    GlyphCache glyphs_;
    std::vector<ShownRow> shown_;
    int shown_top_ = 0;
    qint64 shown_first_number_ = 0;
    TerminalCursor cursor_;
    int cursor_index_ = -1;
    mutable QHash<uint32_t, QString> cluster_texts_;
    bool setting_scroll_ = false;

    QTimer render_timer_;
    // Time since the end of the last drawing; invalid before the first.
    QElapsedTimer since_render_;
    qint64 last_render_ms_ = 0;
    // The size the style sheet gives, learnt at the first zoom; 0 before.
    int default_font_pixels_ = 0;
    // Ctrl+V, which pastes only while the preference leaves it to the window.
    QShortcut* ctrl_v_paste_ = nullptr;

    // The selection from its anchor to where the mouse is; none while the anchor is unset.
    bool selecting_ = false;
    bool has_selection_ = false;
    Place anchor_;
    Place extent_;
    SelectionUnit selection_unit_ = SelectionUnit::CHARACTER;
    // When the last double-click came, for telling a third click.
    QElapsedTimer last_double_click_;
    // The button a program was told went down and not yet up, or -1; the cell last reported.
    int mouse_button_ = -1;
    QPoint last_mouse_cell_;
    // Wheel movement short of a whole step.
    int wheel_delta_ = 0;

    std::vector<FindMatch> marks_;
    int current_mark_ = -1;
};
