#pragma once

#include "widgets/dialogs.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Two PINs and the hashes that the lock must store for them.
inline const QString PIN = "2468";
inline const QString PIN_HASH = "a1fb4e703a9ef1fa4936801721ff285a97ac85330856674412e054892afe6972";
inline const QString OTHER_PIN = "1357";
inline const QString OTHER_PIN_HASH = "f3e055913a0b1eb0f07317896f9a1bc466b9a50db85a7f882f3ffde9ffb23aca";

// One asked dialog in a line that a test compares whole, for example
// "pin[none] Tolvane Kestrune | Application locked. Enter PIN:". The parent is "main" for
// `window`, "none" or "other"; "pin" is a text prompt with hidden echo and an empty initial text;
// the failure text after the first line of a critical box reads "{error}".
QString describe(const dialogs::Request& request, const QWidget* window);
QStringList asked_so_far(const QWidget* window);

// Queues answers, one for every dialog, message boxes included: "<cancel>", "<yes>", "<no>",
// "<ok>", or a text typed and confirmed.
void script_answers(const QStringList& answers);

// Aborts the test when a prompt is asked with no answer queued: the lock asks again after a
// cancel, so an unscripted unlock prompt would never end. `also` runs at every dialog.
void watch_prompts(std::function<void(const dialogs::Request&)> also = {});

// Runs `action` from the event loop, as start-up does, and tells whether it asked the
// application to quit.
bool quits_application(const std::function<void()>& action);

// Saves a PIN hash through the PIN store; false, with the reason printed, when it cannot.
bool store_pin(const QString& hash);
// The lock switched off the way a user sees it: an empty marker file in the data folder.
void switch_lock_off();
// A file where the data folder should be, so that nothing can be saved there.
void occupy_data_folder();

// Counts how often a widget was shown.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QWidget* widget);
    int shows() const { return shows_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int shows_ = 0;
};
