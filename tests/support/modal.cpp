/*
 * Checks the active modal widget every 10 ms, 501 times in all, and hands the first QDialog it
 * finds to `act`; if none appears, `act` never runs.
 */
#include "support/modal.h"

#include <QApplication>
#include <QTimer>

namespace {

void poll(std::function<void(QDialog*)> act, int tries_left)
{
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        act(dialog);
        return;
    }
    if (tries_left > 0)
        QTimer::singleShot(10, [act, tries_left] { poll(act, tries_left - 1); });
}

}  // namespace

void on_next_modal(std::function<void(QDialog*)> act)
{
    QTimer::singleShot(0, [act] { poll(act, 500); });
}
