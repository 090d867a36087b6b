/*
 * Drives ActivityFilter::eventFilter directly, one hand-built event per data row, and counts the
 * activity signals it emits. Key presses, mouse button presses, mouse moves and wheel turns emit
 * once each. Releases, double clicks, hover moves, timers and paints emit nothing. Every row also
 * checks that eventFilter returns false.
 */
#include "lock/activity_filter.h"
#include "support/test_environment.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <memory>

// Only the four kinds of user input count as activity, and no event is ever consumed.
class ActivityFilterTest : public QObject {
    Q_OBJECT
private slots:
    void input_counts_as_activity_data();
    void input_counts_as_activity();
};

namespace {

// Builds each event with the class Qt uses for its type, so the filter sees real key or mouse
// data. Types with no input payload, such as Timer or Paint, fall to the default branch and get a
// plain QEvent.
std::unique_ptr<QEvent> make_event(QEvent::Type type)
{
    const QPointF at(3, 4);
    switch (type) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_1, Qt::NoModifier, "1");
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        return std::make_unique<QMouseEvent>(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::Wheel:
        return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                             Qt::NoScrollPhase, false);
    default:
        return std::make_unique<QEvent>(type);
    }
}

}  // namespace

void ActivityFilterTest::input_counts_as_activity_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("emitted");

    QTest::newRow("key press") << int(QEvent::KeyPress) << 1;
    QTest::newRow("mouse button press") << int(QEvent::MouseButtonPress) << 1;
    QTest::newRow("mouse move") << int(QEvent::MouseMove) << 1;
    QTest::newRow("wheel") << int(QEvent::Wheel) << 1;
    QTest::newRow("key release") << int(QEvent::KeyRelease) << 0;
    QTest::newRow("mouse button release") << int(QEvent::MouseButtonRelease) << 0;
    // A double click is built as a mouse event just like a press, yet it must emit nothing.
    QTest::newRow("double click") << int(QEvent::MouseButtonDblClick) << 0;
    QTest::newRow("hover move") << int(QEvent::HoverMove) << 0;
    QTest::newRow("timer") << int(QEvent::Timer) << 0;
    QTest::newRow("paint") << int(QEvent::Paint) << 0;
}

void ActivityFilterTest::input_counts_as_activity()
{
    QFETCH(int, type);
    QFETCH(int, emitted);
    ActivityFilter filter;
    QObject watched;
    QSignalSpy activity(&filter, &ActivityFilter::activity);
    const std::unique_ptr<QEvent> event = make_event(QEvent::Type(type));
    // A true return would swallow the event, so the filter may only observe. The watched object is
    // a bare QObject, since the filter needs no widget to judge the event.
    QVERIFY(!filter.eventFilter(&watched, event.get()));
    QCOMPARE(activity.count(), emitted);
}

KESTRUNE_GUILESS_TEST_MAIN(ActivityFilterTest)
#include "test_activity_filter.moc"
