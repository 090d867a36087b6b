// What the application-wide activity filter adds to every event: input events that restart
// the idle timer, and other events that it only looks at.
#include "lock/activity_filter.h"
#include "lock/app_lock.h"
#include "lock/pin_hash.h"
#include "secrets/pin_store.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Nanoseconds per event, the best of several runs, to deliver `count` copies of `event`.
double ns_per_event(QWidget* target, QEvent* event, int count)
{
    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < count; ++i)
            QApplication::sendEvent(target, event);
        runs.push_back(double(timer.nsecsElapsed()) / count);
    }
    return *std::min_element(runs.begin(), runs.end());
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("APPDATA", QFile::encodeName(root.path()));
    qputenv("HOME", QFile::encodeName(root.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root.path() + "/xdg"));
    if (!std::getenv("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;

    QApplication app(argc, argv);
    // With a PIN active every input event restarts the 15-minute timer.
    save_pin_hash(pin_hash("1234"));
    MainWindow window;
    QWidget target;
    target.show();

    const QPointF at(10, 10);
    QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a");

    const double move_with = ns_per_event(&target, &move, count);
    const double release_with = ns_per_event(&target, &release, count);
    qApp->removeEventFilter(window.app_lock().activity());
    const double move_without = ns_per_event(&target, &move, count);
    const double release_without = ns_per_event(&target, &release, count);

    std::printf("events per run: %d (best of 5 runs)\n", count);
    std::printf("mouse move:  %.0f ns with the filter, %.0f ns without: %+.0f ns per event (idle timer restarted)\n",
                move_with, move_without, move_with - move_without);
    std::printf("key release: %.0f ns with the filter, %.0f ns without: %+.0f ns per event (looked at only)\n",
                release_with, release_without, release_with - release_without);
    return window.app_lock().idle_timer()->isActive() ? 0 : 1;
}
