/*
 * Drives the Qt event loop until a condition holds or a time limit passes; pause is run_until
 * waiting on its own clock.
 */
#include "event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

bool run_until(const std::function<bool()>& done, int milliseconds, int tick_ms)
{
    // Without this ticking timer, WaitForMoreEvents could sleep past both done and the limit when
    // no other event arrives.
    QTimer tick;
    tick.start(tick_ms);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

void pause(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The extra second only bounds the loop; the elapsed-time condition ends it.
    run_until([&] { return timer.elapsed() >= milliseconds; }, milliseconds + 1000);
}
