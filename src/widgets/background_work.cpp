/*
 * Runs the work on a std::thread while a local QEventLoop keeps the GUI thread serving events:
 * first without user input for the delay, then, if the work is still running, under a window-modal
 * dialog. The worker ends the loop by queueing a quit through an object on the GUI thread. The
 * thread is then joined and any caught exception is thrown again.
 */
#include "widgets/background_work.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <thread>

bool run_off_the_gui_thread(QWidget* parent, const QString& title, const QString& text,
                            const std::function<void(const std::atomic<bool>& cancel)>& work,
                            int dialog_delay_ms)
{
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
    std::exception_ptr thrown;
    QEventLoop loop;
    // Lives on this thread: the worker's last word reaches the loop through it.
    QObject gui_side;
    std::thread worker([&] {
        try {
            work(cancel);
        } catch (...) {
            thrown = std::current_exception();
        }
        finished = true;
        // finished is set before the quit is queued, so the checks after each loop run can tell
        // the end of the delay from the end of the work.
        QMetaObject::invokeMethod(&gui_side, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    delay.start(dialog_delay_ms);
    loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!finished) {
        QDialog dialog(parent);
        dialog.setObjectName(BACKGROUND_WORK_DIALOG);
        dialog.setWindowTitle(title);
        dialog.setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(&dialog);
        auto* label = new QLabel(text, &dialog);
        layout->addWidget(label);
        auto* bar = new QProgressBar(&dialog);
        // A range of 0 to 0 makes the bar a busy indicator with no percentage.
        bar->setRange(0, 0);
        layout->addWidget(bar);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dialog);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        // Rejecting hides the dialog, which is why it is shown again; only the worker's quit ends
        // the loop.
        QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] {
            cancel = true;
            label->setText("Stopping…");
            buttons->button(QDialogButtonBox::Cancel)->setEnabled(false);
            // Stays up until the work has ended, so that nothing else starts meanwhile.
            dialog.show();
        });
        dialog.show();
        if (!finished)
            loop.exec();
    }
    worker.join();
    if (thrown)
        std::rethrow_exception(thrown);
    // The result says whether Cancel was pressed, even when the work ran to its end anyway.
    return cancel.load();
}
