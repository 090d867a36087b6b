#pragma once

#include <QString>

#include <atomic>
#include <functional>

class QWidget;

// Runs `work` on a thread of its own while the window goes on drawing itself. Input to the
// windows waits during the first `dialog_delay_ms`; work that takes longer brings up a dialog
// over `parent` that says `text` and offers Cancel, which sets the flag `work` receives: the
// work should then end soon. Returns once the work has ended, true when the user cancelled.
// An exception that `work` throws is thrown again here.
bool run_off_the_gui_thread(QWidget* parent, const QString& title, const QString& text,
                            const std::function<void(const std::atomic<bool>& cancel)>& work,
                            int dialog_delay_ms = 500);

// The object name of that dialog, for whoever looks for it among the windows.
inline const QString BACKGROUND_WORK_DIALOG = QStringLiteral("backgroundWorkDialog");
