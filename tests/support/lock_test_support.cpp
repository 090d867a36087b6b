/*
 * Helpers for tests of the application lock. describe and asked_so_far turn each dialogs::Request
 * that dialogs::script recorded into one comparable line, script_answers queues replies, and
 * watch_prompts installs an on_ask hook that aborts on an unanswered text prompt. The remaining
 * helpers run actions inside the application's own event loop and set up the PIN store and data
 * folder on disk.
 */
#include "support/lock_test_support.h"

#include "common/constants.h"
#include "common/failure.h"
#include "secrets/pin_store.h"

#include <QDir>
#include <QEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace {

QString kind_name(const dialogs::Request& request)
{
    using dialogs::Kind;
    switch (request.kind) {
    case Kind::Question:
        // Any button set other than exactly Yes and No is marked, so a test comparing whole lines
        // notices the change.
        return request.buttons == (QMessageBox::Yes | QMessageBox::No) ? "question" : "question(buttons?)";
    case Kind::Warning: return "warning";
    case Kind::Critical: return "critical";
    case Kind::Information: return "information";
    case Kind::About: return "about";
    case Kind::TextInput:
        // Any other text input shows its echo mode as a number and its initial text.
        if (request.echo == QLineEdit::Password && request.initial.isEmpty())
            return "pin";
        return QString("text(echo %1, initial '%2')").arg(int(request.echo)).arg(request.initial);
    case Kind::OpenFile: return "open-file";
    case Kind::SaveFile: return "save-file";
    case Kind::OpenFiles: return "open-files";
    case Kind::RetryOrQuit: return "retry-or-quit";
    case Kind::QuestionWithChoices: return "question-with-choices";
    }
    return "?";
}

}  // namespace

QString describe(const dialogs::Request& request, const QWidget* window)
{
    // The parent is compared by pointer, so with a null `window`, as from watch_prompts, every
    // parented dialog reads "other".
    const QString parent = !request.parent ? "none" : request.parent == window ? "main" : "other";
    QString text = request.text;
    const int line_end = text.indexOf('\n');
    // The text is cut only when something follows the first newline: "Cannot save\nDisk full"
    // becomes "Cannot save\n{error}", while "Cannot save\n" is kept whole.
    if (request.kind == dialogs::Kind::Critical && line_end >= 0 && line_end + 1 < text.size())
        text = text.left(line_end + 1) + "{error}";
    return QString("%1[%2] %3 | %4").arg(kind_name(request), parent, request.title, text);
}

QStringList asked_so_far(const QWidget* window)
{
    QStringList lines;
    for (const dialogs::Request& request : dialogs::script::asked())
        lines << describe(request, window);
    return lines;
}

void script_answers(const QStringList& answers)
{
    for (const QString& answer : answers) {
        // Any other string, even one in angle brackets, is queued as typed text; one answer per
        // entry, in order.
        if (answer == "<cancel>" || answer == "<no>")
            dialogs::script::cancel();
        else if (answer == "<yes>")
            dialogs::script::yes();
        else if (answer == "<ok>")
            dialogs::script::ok();
        else
            dialogs::script::text(answer);
    }
}

void watch_prompts(std::function<void(const dialogs::Request&)> also)
{
    dialogs::script::on_ask([also](const dialogs::Request& request) {
        if (request.kind == dialogs::Kind::TextInput && dialogs::script::pending() == 0)
            qFatal("No answer scripted for: %s", qPrintable(describe(request, nullptr)));
        if (also)
            also(request);
    });
}

bool quits_application(const std::function<void()>& action)
{
    // The application's own loop, as at start-up: a quit request leaves a nested loop unable
    // to run until the application loop has ended.
    QObject turn;
    // Both timers have `turn` as their context, so neither can fire after this function has
    // returned and `turn` is gone.
    QTimer::singleShot(0, &turn, [&turn, &action] {
        action();
        // A quit request ends the loop before this second turn comes.
        QTimer::singleShot(0, &turn, [] { QCoreApplication::exit(1); });
    });
    // exec returns the code of the first exit request: 0 from a quit made by `action`, 1 from the
    // fallback exit.
    return QCoreApplication::exec() == 0;
}

bool store_pin(const QString& hash)
{
    try {
        save_pin_hash(hash);
        return true;
    } catch (const Failure& failure) {
        qWarning("The PIN store cannot save: %s", qPrintable(failure.text()));
        return false;
    }
}

void switch_lock_off()
{
    // The folder is made first, so opening the marker cannot fail for a missing folder; opening
    // write-only creates the file empty.
    QDir().mkpath(constants().DATA_DIR);
    QFile marker(constants().LOCK_DISABLED_FILE);
    if (!marker.open(QIODevice::WriteOnly))
        qFatal("cannot create the marker file");
}

void occupy_data_folder()
{
    // Only the parent is made; if a folder already exists at the data folder's path, the open
    // fails and the test aborts.
    QDir().mkpath(QFileInfo(constants().DATA_DIR).path());
    QFile blocker(constants().DATA_DIR);
    if (!blocker.open(QIODevice::WriteOnly))
        qFatal("cannot put a file in place of the data folder");
}

ShowCounter::ShowCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }

bool ShowCounter::eventFilter(QObject*, QEvent* event)
{
    if (event->type() == QEvent::Show)
        ++shows_;
    // Returning false lets the Show event still reach the widget.
    return false;
}
