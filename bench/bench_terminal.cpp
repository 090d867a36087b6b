// Figures of the terminal widget:
//   bench_terminal                      keystroke echo with a full history, then the 10 MiB flood
//   bench_terminal --write-flood FILE   writes the flood's bytes, for another terminal to show
//   bench_terminal --flood-file FILE    only parses FILE, then shows it as a flood (scripts/ has the
//                                       workloads and the comparison with other terminals)
// Run it offscreen (QT_QPA_PLATFORM=offscreen) or on an X display.
#include "app/style.h"
#include "platform/platform.h"
#include "terminal/ssh_terminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int PIECE = 32 * 1024;

// Mixed plain and coloured lines, as a build log or `cat` of a coloured listing gives.
QByteArray make_flood(qint64 size)
{
    QByteArray flood;
    flood.reserve(static_cast<int>(size + 200));
    for (int i = 0; flood.size() < size; ++i) {
        if (i % 3 == 0)
            flood += QString("\x1b[32m%1\x1b[0m compiling module %2 with \x1b[1;34mflags\x1b[0m -O2 "
                             "-Wall and more text here\r\n")
                         .arg(i, 6, 10, QLatin1Char('0'))
                         .arg(i % 97)
                         .toUtf8();
        else
            flood += QString("%1 the quick brown fox jumps over the lazy dog and keeps on running\r\n")
                         .arg(i, 6, 10, QLatin1Char('0'))
                         .toUtf8();
    }
    return flood;
}

void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

void show(SshTerminal& terminal)
{
    terminal.resize(1100, 720);
    terminal.show();
    wait_ms(50);
}

// One keystroke echoed by the shell every 20 ms, on a terminal whose history is full.
void echo_figures()
{
    SshTerminal terminal;
    show(terminal);
    QString lines;
    for (int i = 0; i < 2100; ++i)
        lines += QString("\x1b[3%1mhistory line %2\x1b[0m of the full scroll-back\r\n").arg(i % 8).arg(i);
    terminal.feed(lines);
    wait_ms(50);
    terminal.feed("user@host:~$ ");
    wait_ms(50);
    std::vector<double> render;
    std::vector<double> paint;
    QElapsedTimer clock;
    for (int i = 0; i < 150; ++i) {
        wait_ms(20);
        clock.start();
        terminal.feed(QString(QChar('a' + i % 26)));
        render.push_back(clock.nsecsElapsed() / 1e6);
        clock.start();
        terminal.viewport()->repaint();
        paint.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("keystroke echo, %d rows (history %d rows): render median %.3f ms, p95 %.3f ms, "
                "max %.3f ms; repaint of the view median %.3f ms\n",
                terminal.row_count(), terminal.screen->history_size(),
                percentile(render, 0.5), percentile(render, 0.95), percentile(render, 1.0),
                percentile(paint, 0.5));
}

// Feeds the pieces through the terminal's port on another thread, as the SSH worker does.
class Producer : public QThread {
public:
    Producer(const QByteArray& data, std::shared_ptr<TerminalPort> port) : data_(data), port_(std::move(port)) {}

protected:
    void run() override
    {
        for (int at = 0; at < data_.size(); at += PIECE)
            port_->feed(data_.constData() + at, static_cast<size_t>(std::min(PIECE, data_.size() - at)));
    }

private:
    QByteArray data_;
    std::shared_ptr<TerminalPort> port_;
};

// Seconds from the first piece until the view shows a mark written after the flood.
double flood_seconds(const QByteArray& data)
{
    SshTerminal terminal;
    show(terminal);
    const QString mark = QStringLiteral("end-of-flood-%1").arg(6 * 7);
    const QByteArray flood = data + "\x1b[0m\r\nend-of-flood-42\r\n";
    Producer producer(flood, terminal.output_port());
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        const int rows = terminal.row_count();
        for (int row = std::max(0, rows - terminal.screen->lines()); row < rows; ++row) {
            if (terminal.row_text(row) == mark)
                loop.quit();
        }
    });
    look.start(1);
    QElapsedTimer clock;
    clock.start();
    producer.start();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    producer.wait();
    return seconds;
}

double emulator_seconds(const QByteArray& flood)
{
    TerminalScreen screen(SshTerminal::COLUMNS, SshTerminal::LINES, SshTerminal::HISTORY);
    QElapsedTimer clock;
    clock.start();
    for (int at = 0; at < flood.size(); at += PIECE)
        screen.feed(flood.constData() + at, static_cast<size_t>(std::min(PIECE, flood.size() - at)));
    return clock.nsecsElapsed() / 1e9;
}

void prepare_application(QApplication& app)
{
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    prepare_application(app);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments[1] == "--write-flood") {
        QFile file(arguments[2]);
        if (!file.open(QIODevice::WriteOnly) || file.write(make_flood(10 << 20)) < 0)
            return 1;
        return 0;
    }
    if (arguments.size() == 3 && arguments[1] == "--flood-file") {
        QFile file(arguments[2]);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const QByteArray flood = file.readAll();
        const double megabytes = flood.size() / 1e6;
        const double alone = emulator_seconds(flood);
        const double drawn = flood_seconds(flood);
        std::printf("flood of %s: emulator alone %.3f s (%.1f MB/s), fed on a thread until drawn %.3f s (%.1f MB/s)\n",
                    qPrintable(arguments[2]), alone, megabytes / alone, drawn, megabytes / drawn);
        return 0;
    }
    echo_figures();
    const QByteArray flood = make_flood(10 << 20);
    std::printf("emulator alone, 10 MiB in 32 KiB pieces: %.3f s\n", emulator_seconds(flood));
    for (int run = 1; run <= 3; ++run)
        std::printf("flood of 10 MiB in 32 KiB pieces, run %d: %.3f s until drawn\n", run,
                    flood_seconds(flood));
    return 0;
}

