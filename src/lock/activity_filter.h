#pragma once

#include <QObject>

class QEvent;

// Watches every event of the application for user input, so that the idle lock can start its
// time over. It only looks: no event is ever consumed.
class ActivityFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool eventFilter(QObject* obj, QEvent* event) override;

signals:
    void activity();
};
