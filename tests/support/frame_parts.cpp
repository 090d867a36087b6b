/*
 * Finds parts of the frame for widget tests by searching the window's children: buttons by their
 * visible text, the summary label by its object name.
 */
#include "support/frame_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

QPushButton* frame_button(const QWidget& window, const QString& text)
{
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    // qFail records the failure; callers still get null and must return.
    QTest::qFail(qPrintable("no button " + text), __FILE__, __LINE__);
    return nullptr;
}

QLabel* summary_label(const QWidget& window) { return window.findChild<QLabel*>("summary"); }
