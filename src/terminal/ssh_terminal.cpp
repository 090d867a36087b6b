/*
 * Keeps the terminal view: it makes the emulator through an engine, or falls back to plain lines
 * of text when making it throws, sizes the emulator to the viewport, and keeps a copy of the rows
 * in view. Output fed here, or posted from a feeding thread, goes through schedule_render, which
 * paces render_screen. render_screen takes the engine's frame, recomputes the scroll range and
 * calls take_rows, which copies again only the rows whose version or flip changed and repaints
 * those. View rows count from first_shown, and row_number turns them into the numbers the find bar
 * uses. Reads of the screen happen under lock_screen, a recursive lock, so the helpers nest it
 * freely.
 */
#include "terminal/ssh_terminal.h"

#include "terminal/find_bar.h"
#include "terminal/terminal_preferences.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLatin1Char>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

// Names a cell's colour may carry, as color() looks them up; a name missing here gets the
// fallback.
const QHash<QString, QString> SshTerminal::ANSI_COLORS = {
    {"black", "#000000"},   {"brightblack", "#777777"},
    {"red", "#cc5555"},     {"brightred", "#ff6b6b"},
    {"green", "#55cc88"},   {"brightgreen", "#57dfa0"},
    {"brown", "#d4b35f"},   {"brightbrown", "#ffe07a"},
    {"blue", "#5599dd"},    {"brightblue", "#69aaf5"},
    {"magenta", "#bb77cc"}, {"brightmagenta", "#df8df0"},
    {"cyan", "#55c7d9"},    {"brightcyan", "#69d9e8"},
    {"white", "#d7e5e9"},   {"brightwhite", "#ffffff"},
};
// The same value as "white", so default text and white text look alike.
const QString SshTerminal::DEFAULT_FG = QStringLiteral("#d7e5e9");
const QString SshTerminal::DEFAULT_BG = QStringLiteral("#020b11");

namespace {

// How far a reader may scroll up and still count as at the bottom, which new output keeps.
constexpr int BOTTOM_ROWS = 4;

}  // namespace

SshTerminal::SshTerminal()
    : SshTerminal([] {
          // Sized COLUMNS by LINES until the first fit_screen, with the history the preference
          // asks for.
          return std::make_unique<TerminalScreen>(COLUMNS, LINES, TerminalPreferences::instance().history_rows());
      })
{
}

SshTerminal::SshTerminal(const ScreenMaker& make_screen)
{
    std::unique_ptr<TerminalScreen> made;
    // Any exception leaves made empty, and the terminal keeps to plain text from then on.
    try {
        made = make_screen();
    } catch (...) {
        made.reset();
    }
    // The engine is made even without a screen, because lock_screen and every port go through it.
    engine_ = std::make_shared<TerminalEngine>(std::move(made));
    setObjectName("terminal");
    setFocusPolicy(Qt::StrongFocus);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SshTerminal::open_context_menu);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // Motion without a button held is reported to programs that ask for all of it (mode 1003).
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    make_shortcuts();
    // Applies the current preferences once, then again on each change.
    follow_preferences();
    connect(&TerminalPreferences::instance(), &TerminalPreferences::changed, this,
            &SshTerminal::follow_preferences);
    screen = engine_->screen();
    // Called on the feeding thread under the engine's lock, which the destructor takes to unset
    // it; Qt drops a posted call whose receiver is gone.
    engine_->set_listener([this] { QMetaObject::invokeMethod(this, "output_arrived", Qt::QueuedConnection); });
    // Sets the cell sizes from the font before anything divides by them (fit_screen, row_at).
    update_metrics();
    // Single-shot, and started only while inactive, so a flood cannot keep pushing its deadline
    // back.
    render_timer_.setSingleShot(true);
    render_timer_.setTimerType(Qt::PreciseTimer);
    connect(&render_timer_, &QTimer::timeout, this, &SshTerminal::render_screen);
}

SshTerminal::~SshTerminal()
{
    // Unset first, under the engine's lock, so the feeding thread posts nothing to this widget
    // once destruction begins.
    engine_->set_listener(nullptr);
    if (port_)
        port_->close();
}

std::shared_ptr<TerminalPort> SshTerminal::output_port()
{
    // Only the newest port stays open; the earlier one is closed before its replacement is made on
    // the same engine.
    if (port_)
        port_->close();
    port_ = std::make_shared<TerminalPort>(engine_);
    return port_;
}

void SshTerminal::output_arrived()
{
    schedule_render();
}

TerminalScreen::Modes SshTerminal::screen_modes() const
{
    // Plain-text mode has no program to choose modes, so the defaults are returned.
    if (!screen)
        return TerminalScreen::Modes();
    const auto held = lock_screen();
    return screen->modes();
}

void SshTerminal::feed(const QString& data)
{
    if (!screen) {
        // Plain text: the lines as they came, escape sequences and all.
        const QStringList pieces = data.split(QLatin1Char('\n'));
        if (plain_lines_.isEmpty())
            plain_lines_.append(QString());
        plain_lines_.last() += pieces.first();
        for (int i = 1; i < pieces.size(); ++i)
            plain_lines_.append(pieces[i]);
        // Every line is scanned again on each call, which also catches a "\r" left at the end of
        // an earlier chunk.
        for (QString& line : plain_lines_)
            line.remove(QLatin1Char('\r'));
        // Plain text is drawn at once, without pacing, and the view jumps to the bottom.
        render_screen();
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        return;
    }
    // The emulator takes UTF-8 bytes.
    const QByteArray bytes = data.toUtf8();
    engine_->feed(bytes.constData(), static_cast<size_t>(bytes.size()), false);
    schedule_render();
}

void SshTerminal::schedule_render()
{
    // The first output after a quiet moment is drawn at once; a flood is drawn once a frame, and
    // its last state as soon as the frame is over. A frame lasts at least twice as long as the
    // last drawing took, so that drawing never takes most of the time a flood needs.
    const qint64 gap = std::max<qint64>(RENDER_INTERVAL_MS, 2 * last_render_ms_);
    // Before the first drawing elapsed equals gap, so the first output is drawn at once.
    const qint64 elapsed = since_render_.isValid() ? since_render_.elapsed() : gap;
    // Example: the last drawing took 20 ms, so gap is 40; 10 ms after it the timer is started for
    // the remaining 30 ms.
    if (elapsed >= gap)
        render_screen();
    else if (!render_timer_.isActive())
        render_timer_.start(static_cast<int>(gap - elapsed));
}

QColor SshTerminal::color(const QString& value, const QString& fallback)
{
    // \A and \z anchor the whole string, so only exactly six hex digits, without '#', match.
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{6}\\z"));
    // "default" gives the fallback, "ff8800" gives #ff8800, a name from ANSI_COLORS its colour,
    // and anything else the fallback.
    if (value == QLatin1String("default"))
        return QColor(fallback);
    if (hex.match(value).hasMatch())
        return QColor(QLatin1Char('#') + value);
    const auto named = ANSI_COLORS.constFind(value);
    return QColor(named != ANSI_COLORS.constEnd() ? *named : fallback);
}

CellStyle SshTerminal::cell_style(const TerminalCell& cell, bool cursor)
{
    QColor foreground = color(cell.fg, DEFAULT_FG);
    QColor background = color(cell.bg, DEFAULT_BG);
    // The cursor is drawn as a cell with its colours swapped.
    if (cell.reverse || cursor)
        std::swap(foreground, background);
    // Each channel is averaged: a red of 215 over a background red of 2 becomes 108.
    if (cell.faint) {
        // Half way to the background, as xterm draws faint text.
        foreground = QColor((foreground.red() + background.red()) / 2, (foreground.green() + background.green()) / 2,
                            (foreground.blue() + background.blue()) / 2);
    }
    CellStyle style;
    style.foreground = foreground;
    style.background = background;
    style.bold = cell.bold;
    style.italic = cell.italics;
    style.underline = cell.underscore;
    style.strike_out = cell.strikethrough;
    style.concealed = cell.concealed;
    return style;
}

void SshTerminal::update_metrics()
{
    const QFontMetricsF metrics(font());
    // Whole pixels, so that every cell starts on a pixel and a row of cells never drifts.
    cell_width_ = std::max(1, qRound(metrics.horizontalAdvance(QLatin1Char('M'))));
    baseline_ = std::max(1, static_cast<int>(std::ceil(metrics.ascent())));
    cell_height_ = std::max(2, baseline_ + static_cast<int>(std::ceil(metrics.descent())));
    glyphs_.set_font(font(), cell_width_, cell_height_);
    // Marks every copied row stale, so drawn_runs reads the emulator and take_rows copies each row
    // again in the new metrics.
    for (ShownRow& row : shown_)
        row.version = ~uint64_t(0);
}

QSizeF SshTerminal::cell_size() const
{
    return QSizeF(cell_width_, cell_height_);
}

void SshTerminal::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The screen is fitted first so that row_count and rows_in_viewport below see its new size.
    fit_screen();
    // The rows that now fit are shown; this is no drawing of output, which keeps its own pace.
    update_scroll_range(true);
    take_rows();
}

void SshTerminal::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    // Only the metrics and the drawing follow a font change here.
    if (event->type() == QEvent::FontChange) {
        update_metrics();
        viewport()->update();
    }
}

void SshTerminal::fit_screen()
{
    // Example: a viewport 968 pixels wide with 8-pixel cells gives (968 - 8) / 8 = 120 columns,
    // never fewer than MIN_COLUMNS.
    const int width = viewport()->width() - 2 * MARGIN;
    const int height = viewport()->height() - 2 * MARGIN;
    const int columns = std::max(MIN_COLUMNS, width / cell_width_);
    const int rows = std::max(MIN_ROWS, height / cell_height_);
    if (!screen)
        return;
    const auto held = lock_screen();
    // Resized and signalled only when the size really changes, so terminal_resized fires once per
    // change.
    if (columns != screen->columns() || rows != screen->lines()) {
        screen->resize(rows, columns);
        emit terminal_resized(columns, rows);
    }
}

int SshTerminal::rows_in_viewport() const
{
    // At least one row, so the scroll range and take_rows never work with zero rows.
    return std::max(1, (viewport()->height() - 2 * MARGIN) / cell_height_);
}

int SshTerminal::row_count() const
{
    if (!screen)
        return plain_lines_.size();
    const auto held = lock_screen();
    const int total = screen->history_size() + screen->lines();
    // Capped at the larger of the history limit and the screen height: a limit of 2000 with 2010
    // history rows and 36 lines gives 2000 of 2046.
    return std::min(total, std::max(screen->grid().history_limit(), screen->lines()));
}

int SshTerminal::first_shown() const
{
    const auto held = lock_screen();
    // The index of view row 0 among history and screen rows together; in the example above, 2046 -
    // 2000 = 46.
    return screen ? screen->history_size() + screen->lines() - row_count() : 0;
}

int SshTerminal::cursor_row() const
{
    const auto held = lock_screen();
    // The cursor's row in view rows; -1 without an emulator.
    return screen ? screen->history_size() + screen->cursor().y - first_shown() : -1;
}

qint64 SshTerminal::row_number(int row) const
{
    if (!screen)
        return row;
    const auto held = lock_screen();
    const ScreenGrid& grid = screen->grid();
    // Offsets the view row by the grid's scrolled_rows less its history size, which row_of_number
    // undoes by subtracting row_number(0).
    return static_cast<qint64>(grid.scrolled_rows()) - grid.history_size() + first_shown() + row;
}

int SshTerminal::row_of_number(qint64 number) const
{
    const auto held = lock_screen();
    const qint64 row = number - row_number(0);
    return row >= 0 && row < row_count() ? static_cast<int>(row) : -1;
}

std::vector<GridCell> SshTerminal::row_cells(int row, bool& flip) const
{
    const auto held = lock_screen();
    GridRow copied;
    // A row out of range returns before flip is set, leaving the caller's value.
    const int index = first_shown() + row;
    if (row < 0 || row >= row_count())
        return {};
    screen->grid().copy_row(index, copied);
    // Reverse video applies to screen rows only, never to history.
    flip = index >= screen->history_size() && screen->grid().reverse_video();
    return std::move(copied.cells);
}

QString SshTerminal::cell_text(const GridCell& cell) const
{
    // The right half of a wide character adds no text.
    if (cell.ch == grid::CONTINUATION)
        return QString();
    // Empty until note_clusters has stored the text for that id.
    if (cell.ch & grid::CLUSTER)
        return cluster_texts_.value(cell.ch & ~grid::CLUSTER);
    return QString::fromUcs4(&cell.ch, 1);
}

void SshTerminal::note_clusters(const std::vector<GridCell>& cells) const
{
    const auto held = lock_screen();
    for (const GridCell& cell : cells) {
        // Each cluster id's text is fetched from the grid once and kept.
        if (cell.ch != grid::CONTINUATION && (cell.ch & grid::CLUSTER)
            && !cluster_texts_.contains(cell.ch & ~grid::CLUSTER)) {
            QString text;
            screen->grid().append_text(text, cell);
            cluster_texts_.insert(cell.ch & ~grid::CLUSTER, text);
        }
    }
}

QList<DrawnRun> SshTerminal::runs_of(const std::vector<GridCell>& cells, bool flip, int cursor_column) const
{
    // Cells up to the last one used, on the cursor's row at least up to the cursor (a hidden
    // cursor comes as -2 - its column); a run per stretch of cells that look the same, the cursor
    // a cell of its own look. The right half of a wide character shows nothing and splits no run.
    GridRow row;
    row.cells = cells;
    row.used = static_cast<int>(cells.size());
    int last = ScreenGrid::last_used(row, flip);
    // -1 means the cursor is not on this row; a hidden cursor at column 5 arrives as -7, and -2 -
    // (-7) gives 5 back.
    if (cursor_column != -1)
        last = std::max(last, cursor_column >= 0 ? cursor_column : -2 - cursor_column);
    QList<DrawnRun> runs;
    for (int col = 0; col <= last; ++col) {
        const bool inside = col < static_cast<int>(cells.size());
        const GridCell cell = inside ? cells[col] : GridCell();
        const QString text = cell_text(cell);
        if (text.isEmpty())
            continue;
        // A hidden cursor's negative column never equals col, so its cell keeps its own look.
        const CellStyle style = style_at(cell, flip && inside, col == cursor_column, Place{-1, col});
        if (!runs.isEmpty() && runs.last().style == style)
            runs.last().text += text;
        else
            runs.append(DrawnRun{text, style});
    }
    return runs;
}

QList<DrawnRun> SshTerminal::drawn_runs(int row) const
{
    if (!screen) {
        // In plain mode a row is one run in the default look.
        if (row < 0 || row >= plain_lines_.size() || plain_lines_[row].isEmpty())
            return {};
        TerminalCell plain;
        return {DrawnRun{plain_lines_[row], cell_style(plain)}};
    }
    const auto held = lock_screen();
    const int cursor = cursor_index_ == row ? (cursor_.hidden ? -2 - cursor_.x : cursor_.x) : -1;
    const int shown = row - shown_top_;
    // The copy made by take_rows is used while the row is in view and not stale; otherwise the row
    // is copied from the emulator.
    if (shown >= 0 && shown < static_cast<int>(shown_.size()) && shown_[shown].version != ~uint64_t(0))
        return runs_of(shown_[shown].cells, shown_[shown].flip, cursor);
    bool flip = false;
    const std::vector<GridCell> cells = row_cells(row, flip);
    note_clusters(cells);
    return runs_of(cells, flip, cursor);
}

QChar SshTerminal::RowText::at_column(int column) const
{
    // columns ascend, so a binary search finds the first character starting in that column; a
    // continuation column gives a space.
    const auto found = std::lower_bound(columns.begin(), columns.end(), column);
    return found != columns.end() && *found == column ? text[static_cast<int>(found - columns.begin())]
                                                      : QLatin1Char(' ');
}

SshTerminal::RowText SshTerminal::text_of_row(int row) const
{
    RowText line;
    if (!screen) {
        line.text = plain_lines_.value(row);
        // In plain text each character is its own column.
        for (int i = 0; i < line.text.size(); ++i)
            line.columns.push_back(i);
        line.end_column = line.text.size();
        return line;
    }
    const auto held = lock_screen();
    if (row < 0 || row >= row_count())
        return line;
    GridRow copied;
    screen->grid().copy_row(first_shown() + row, copied);
    note_clusters(copied.cells);
    line.wrapped = copied.wrapped;
    // Unlike drawing, no cursor padding and no flip: only the used cells count.
    const int last = ScreenGrid::last_used(copied, false);
    for (int col = 0; col <= last; ++col) {
        const QString text = cell_text(copied.cells[col]);
        for (int i = 0; i < text.size(); ++i)
            line.columns.push_back(col);
        line.text += text;
    }
    line.end_column = last + 1;
    return line;
}

QString SshTerminal::row_text(int row) const
{
    QString text;
    // Built from the drawn runs, so it reaches the cursor on the cursor's row.
    for (const DrawnRun& run : drawn_runs(row))
        text += run.text;
    return text;
}

QString SshTerminal::plain_text() const
{
    // Held across the loop, so rows cannot shift while they are read.
    const auto held = lock_screen();
    QStringList rows;
    for (int row = 0; row < row_count(); ++row)
        rows << row_text(row);
    return rows.join(QLatin1Char('\n'));
}

QRect SshTerminal::row_rect(int row) const
{
    // The top follows the scroll position; in plain mode the rectangle is one cell wide.
    return QRect(MARGIN, MARGIN + (row - verticalScrollBar()->value()) * cell_height_,
                 (screen ? screen->columns() : 1) * cell_width_, cell_height_);
}

int SshTerminal::row_at(int y) const
{
    // A point in the top margin counts as the first row in view.
    return verticalScrollBar()->value() + std::max(0, (y - MARGIN)) / cell_height_;
}

void SshTerminal::render_screen()
{
    // This drawing covers any that is pending.
    render_timer_.stop();
    QElapsedTimer clock;
    clock.start();
    {
        const auto held = lock_screen();
        engine_->take_frame();
        update_scroll_range(true);
        take_rows();
    }
    // Called after the lock is let go.
    if (find_bar)
        find_bar->output_changed();
    // Kept for schedule_render's pacing.
    last_render_ms_ = clock.elapsed();
    since_render_.start();
}

void SshTerminal::update_scroll_range(bool keep_distance)
{
    const auto held = lock_screen();
    QScrollBar* bar = verticalScrollBar();
    // A reader who scrolled up at least four rows stays that far above the bottom.
    const int distance = bar->maximum() - bar->value();
    const int maximum = std::max(0, row_count() - rows_in_viewport());
    // Keeps scrollContentsBy from copying rows while the range changes; callers run take_rows
    // afterwards.
    setting_scroll_ = true;
    bar->setRange(0, maximum);
    bar->setPageStep(rows_in_viewport());
    bar->setSingleStep(1);
    if (keep_distance)
        bar->setValue(distance < BOTTOM_ROWS ? maximum : std::max(0, maximum - distance));
    setting_scroll_ = false;
}

void SshTerminal::scrollContentsBy(int, int)
{
    if (setting_scroll_)
        return;
    take_rows();
}

void SshTerminal::take_rows()
{
    // The rows in view are copied from the emulator where they changed, and only those are drawn
    // again; the lock is held for the copying, not for the drawing.
    const auto held = lock_screen();
    const int top = verticalScrollBar()->value();
    // One row more than fits, for a partly shown last row, and none beyond row_count.
    const int count = std::min(rows_in_viewport() + 1, std::max(0, row_count() - top));
    // A scroll or a new row count repaints the whole viewport below.
    const bool moved = top != shown_top_ || static_cast<int>(shown_.size()) != count;
    shown_top_ = top;
    shown_.resize(static_cast<size_t>(std::max(0, count)));
    const TerminalCursor old_cursor = cursor_;
    const int old_cursor_index = cursor_index_;
    if (screen) {
        cursor_ = screen->cursor();
        cursor_index_ = cursor_row();
        shown_first_number_ = row_number(top);
    }
    const bool cursor_moved = old_cursor.x != cursor_.x || old_cursor.hidden != cursor_.hidden
        || old_cursor_index != cursor_index_;
    for (int i = 0; i < count; ++i) {
        ShownRow& shown = shown_[static_cast<size_t>(i)];
        const int row = top + i;
        bool changed = false;
        if (!screen) {
            // Plain rows have no versions: they repaint only when the view moved or the row was
            // stale, and version 0 marks them copied.
            changed = moved || shown.version == ~uint64_t(0);
            shown.version = 0;
        } else {
            const int index = first_shown() + row;
            const uint64_t version = screen->grid().row_version(index);
            const bool flip = index >= screen->history_size() && screen->grid().reverse_video();
            // A row is copied again when its version changed or reverse video turned on or off for
            // it.
            if (version != shown.version || flip != shown.flip) {
                GridRow copied;
                screen->grid().copy_row(index, copied);
                shown.cells = std::move(copied.cells);
                shown.wrapped = copied.wrapped;
                shown.version = version;
                shown.flip = flip;
                note_clusters(shown.cells);
                changed = true;
            }
        }
        // When the cursor moves, both its old row and its new row repaint.
        const bool cursor_here = row == cursor_index_ || row == old_cursor_index;
        if (changed || moved || (cursor_moved && cursor_here))
            viewport()->update(row_rect(row).adjusted(-MARGIN, 0, viewport()->width(), 0));
    }
    if (moved)
        viewport()->update();
}

void SshTerminal::apply_history_preference()
{
    if (screen) {
        const auto held = lock_screen();
        screen->set_history_limit(TerminalPreferences::instance().history_rows());
    }
    // Draws again so the scroll range reflects the new history limit.
    render_screen();
}
