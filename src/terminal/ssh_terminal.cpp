#include "terminal/ssh_terminal.h"

#include "terminal/terminal_document.h"
#include "terminal/terminal_preferences.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QLatin1Char>
#include <QRegularExpression>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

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
const QString SshTerminal::DEFAULT_FG = QStringLiteral("#d7e5e9");
const QString SshTerminal::DEFAULT_BG = QStringLiteral("#020b11");

SshTerminal::SshTerminal()
    : SshTerminal([] {
          return std::make_unique<VtermScreen>(COLUMNS, LINES,
                                               TerminalPreferences::instance().history_rows());
      })
{
}

SshTerminal::SshTerminal(const ScreenMaker& make_screen)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setObjectName("terminal");
    setFocusPolicy(Qt::StrongFocus);
    setTabChangesFocus(false);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SshTerminal::open_context_menu);
    // The document holds as many rows as the history keeps, the newest of history and screen.
    const int blocks = TerminalPreferences::instance().history_rows();
    setMaximumBlockCount(blocks);
    make_shortcuts();
    follow_preferences();
    connect(&TerminalPreferences::instance(), &TerminalPreferences::changed, this,
            &SshTerminal::follow_preferences);
    try {
        screen = make_screen();
        if (screen)
            stream = std::make_unique<VtermStream>(*screen);
    } catch (...) {
        stream.reset();
        screen.reset();
    }
    if (!stream)
        screen.reset();
    if (screen)
        document_view_ =
            std::make_unique<TerminalDocument>(document(), &SshTerminal::char_format, blocks);
    render_timer_.setSingleShot(true);
    render_timer_.setTimerType(Qt::PreciseTimer);
    connect(&render_timer_, &QTimer::timeout, this, &SshTerminal::render_screen);
}

SshTerminal::~SshTerminal() = default;

void SshTerminal::feed(const QString& data)
{
    if (!stream) {
        moveCursor(QTextCursor::End);
        insertPlainText(data);
        moveCursor(QTextCursor::End);
        return;
    }
    stream->feed(data);
    // The first output after a quiet moment is drawn at once; a flood is drawn once a frame, and
    // its last state as soon as the frame is over. A frame lasts at least twice as long as the
    // last drawing took, so that drawing never takes most of the time a flood needs.
    const qint64 gap = std::max<qint64>(RENDER_INTERVAL_MS, 2 * last_render_ms_);
    const qint64 elapsed = since_render_.isValid() ? since_render_.elapsed() : gap;
    if (elapsed >= gap)
        render_screen();
    else if (!render_timer_.isActive())
        render_timer_.start(static_cast<int>(gap - elapsed));
}

QColor SshTerminal::color(const QString& value, const QString& fallback)
{
    static const QRegularExpression hex(QStringLiteral("\\A[0-9a-fA-F]{6}\\z"));
    if (value == QLatin1String("default"))
        return QColor(fallback);
    if (hex.match(value).hasMatch())
        return QColor(QLatin1Char('#') + value);
    const auto named = ANSI_COLORS.constFind(value);
    return QColor(named != ANSI_COLORS.constEnd() ? *named : fallback);
}

QTextCharFormat SshTerminal::char_format(const TerminalCell& cell, bool cursor)
{
    QColor foreground = color(cell.fg, DEFAULT_FG);
    QColor background = color(cell.bg, DEFAULT_BG);
    if (cell.reverse || cursor)
        std::swap(foreground, background);
    QTextCharFormat format;
    format.setForeground(foreground);
    format.setBackground(background);
    format.setFontWeight(cell.bold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(cell.italics);
    format.setFontUnderline(cell.underscore);
    format.setFontStrikeOut(cell.strikethrough);
    return format;
}

void SshTerminal::render_screen()
{
    render_timer_.stop();
    if (!screen)
        return;
    QElapsedTimer clock;
    clock.start();
    QScrollBar* bar = verticalScrollBar();
    // A reader who scrolled up at least four lines stays that far above the bottom.
    const int distance = bar->maximum() - bar->value();
    document_view_->render(*screen);
    bar->setValue(distance < 4 ? bar->maximum() : std::max(bar->minimum(), bar->maximum() - distance));
    last_render_ms_ = clock.elapsed();
    since_render_.start();
}

QSizeF SshTerminal::cell_size() const
{
    // Measured on a scratch document laid out as ours is: the line height that layout gives
    // differs from the font's line spacing, and a cell's advance is not a whole pixel.
    QTextDocument scratch;
    scratch.setDocumentLayout(new QPlainTextDocumentLayout(&scratch));
    scratch.setDefaultFont(document()->defaultFont());
    scratch.setDefaultTextOption(document()->defaultTextOption());
    scratch.setDocumentMargin(0);
    scratch.setPlainText(QString(CELL_PROBE_LENGTH, QLatin1Char('M')) + QLatin1String("\nM"));
    const QTextBlock first = scratch.firstBlock();
    const QRectF line = scratch.documentLayout()->blockBoundingRect(first);
    const qreal width = first.layout()->lineAt(0).naturalTextWidth() / CELL_PROBE_LENGTH;
    return QSizeF(std::max<qreal>(1, width), std::max<qreal>(1, line.height()));
}

void SshTerminal::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    fit_screen();
}

void SshTerminal::fit_screen()
{
    const QSizeF cell = cell_size();
    // The document keeps its margin on every side, and the last line counts as shown only when
    // one pixel is left below the bottom margin.
    const qreal margin = document()->documentMargin();
    const qreal width = viewport()->width() - 2 * margin;
    const qreal height = viewport()->height() - 2 * margin - 1;
    const int columns = std::max(MIN_COLUMNS, static_cast<int>(std::floor(width / cell.width() + 1e-6)));
    const int rows = std::max(MIN_ROWS, static_cast<int>(std::floor(height / cell.height() + 1e-6)));
    if (screen && (columns != screen->columns() || rows != screen->lines())) {
        screen->resize(rows, columns);
        emit terminal_resized(columns, rows);
    }
}
