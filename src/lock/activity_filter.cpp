/*
 * Emits activity on key, button, move and wheel events, letting every event through.
 */
#include "lock/activity_filter.h"

#include <QEvent>

bool ActivityFilter::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
        emit activity();
        break;
    default:
        break;
    }
    return false;
}
