// Figures of the terminal's find bar: milliseconds per keystroke in the find field on a terminal
// whose history holds 2,000 rows, from the key press until the view is repainted. Run it offscreen
// (QT_QPA_PLATFORM=offscreen) or on an X display.
#include "app/style.h"
#include "platform/platform.h"
#include "terminal/find_bar.h"
#include "terminal/ssh_terminal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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

// A long build log with colours, as administrators scroll back through.
QString history()
{
    QString lines;
    for (int i = 0; i < 2100; ++i) {
        if (i % 7 == 0)
            lines += QString("\x1b[31merror\x1b[0m: /srv/app/module_%1.cpp:%2: undefined reference to "
                             "`Kestrune::Session::open(int)'\r\n")
                         .arg(i % 97)
                         .arg(i);
        else
            lines += QString("\x1b[32m[%1/2100]\x1b[0m Building CXX object src/CMakeFiles/core.dir/"
                             "subsystem_%2/file_%3.cpp.o\r\n")
                         .arg(i, 4)
                         .arg(i % 13)
                         .arg(i);
    }
    return lines + "user@host:~$ ";
}

struct Figures {
    // From the key until the matches are found, counted and marked; and until repainted.
    std::vector<double> handling;
    std::vector<double> keystroke;
    int matches = 0;
};

// Types the needle letter by letter into the field, then erases it, timing each key until the
// matches are marked, and until what changed on screen is painted.
Figures type_needle(SshTerminal& terminal, const QString& needle)
{
    Figures figures;
    QLineEdit* field = terminal.find_bar->field;
    QElapsedTimer clock;
    const auto timed = [&](auto key) {
        clock.start();
        key();
        figures.handling.push_back(clock.nsecsElapsed() / 1e6);
        // What the key made out of date is painted, as the event loop would do next.
        QCoreApplication::processEvents();
        figures.keystroke.push_back(clock.nsecsElapsed() / 1e6);
    };
    for (const QChar letter : needle) {
        timed([&] { field->insert(QString(letter)); });
        figures.matches = std::max(figures.matches, terminal.find_bar->match_count());
    }
    for (int i = 0; i < needle.size(); ++i)
        timed([&] { field->backspace(); });
    return figures;
}

std::vector<double> output_figures(SshTerminal& terminal)
{
    std::vector<double> times;
    QElapsedTimer clock;
    for (int i = 0; i < 100; ++i) {
        clock.start();
        terminal.feed(QString("\x1b[31merror\x1b[0m: line %1 of new output\r\n").arg(i));
        terminal.render_screen();
        QCoreApplication::processEvents();
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

void keystroke_figures()
{
    SshTerminal terminal;
    terminal.resize(1100, 720);
    terminal.show();
    wait_ms(50);
    terminal.feed(history());
    terminal.render_screen();
    wait_ms(50);
    terminal.open_find();
    wait_ms(50);
    std::printf("find field, %d rows in the view (history %d rows):\n",
                terminal.row_count(), terminal.screen->history_size());
    const QStringList needles{"undefined reference", "e", "subsystem_12/file_1", "no such text here"};
    std::vector<double> all_handling;
    std::vector<double> all;
    for (const QString& needle : needles) {
        // Twice, as before with a document whose text the first pass read once.
        type_needle(terminal, needle);
        const Figures figures = type_needle(terminal, needle);
        all_handling.insert(all_handling.end(), figures.handling.begin(), figures.handling.end());
        all.insert(all.end(), figures.keystroke.begin(), figures.keystroke.end());
        std::printf("  \"%s\": up to %d matches; per keystroke found and marked: median %.3f ms, "
                    "max %.3f ms; until painted: median %.3f ms, max %.3f ms\n",
                    qPrintable(needle), figures.matches, percentile(figures.handling, 0.5),
                    percentile(figures.handling, 1.0), percentile(figures.keystroke, 0.5),
                    percentile(figures.keystroke, 1.0));
    }
    std::printf("  all keystrokes, found and marked: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                percentile(all_handling, 0.5), percentile(all_handling, 0.95),
                percentile(all_handling, 1.0));
    std::printf("  all keystrokes until painted: median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                percentile(all, 0.5), percentile(all, 0.95), percentile(all, 1.0));

    // Output arriving with the bar open and closed: each drawing with it open is followed by one
    // new search.
    terminal.find_bar->field->setText("error");
    const std::vector<double> open_output = output_figures(terminal);
    terminal.find_bar->close_bar();
    const std::vector<double> closed_output = output_figures(terminal);
    std::printf("a line of new output, drawn and painted: with the bar open median %.3f ms, max "
                "%.3f ms; closed median %.3f ms, max %.3f ms\n",
                percentile(open_output, 0.5), percentile(open_output, 1.0),
                percentile(closed_output, 0.5), percentile(closed_output, 1.0));
    std::vector<double> paint;
    QElapsedTimer clock;
    for (int i = 0; i < 20; ++i) {
        clock.start();
        terminal.viewport()->repaint();
        paint.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("for comparison, a repaint of the whole view without marks: median %.3f ms\n",
                percentile(paint, 0.5));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);
    keystroke_figures();
    return 0;
}
