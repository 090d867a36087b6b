#pragma once

#include <QLineEdit>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

// Every message box, input prompt and file dialog of the product goes through these helpers.
// They show Qt's standard dialogs; a test can instead queue the next answers and read back
// what was asked.
namespace dialogs {

enum class Kind {
    Question, Warning, Critical, Information, About, TextInput, OpenFile, OpenFiles, SaveFile, Choice,
    RetryOrQuit, QuestionWithChoices
};

// What was asked: for file dialogs `title` is the caption, `text` the suggested path and
// `filter` the filter string; for text input `text` is the label.
struct Request {
    Kind kind;
    QWidget* parent = nullptr;
    QString title;
    QString text;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString initial = QString();
    QString filter = QString();
    QMessageBox::StandardButtons buttons = QMessageBox::NoButton;
    // For a choice: the buttons' texts, and the table shown under the text. For a question with
    // choices: the boxes shown below its text, all unticked at first.
    QStringList choices = QStringList();
    QList<QStringList> table = QList<QStringList>();
};

// The answer to one dialog: accepted (Yes, Ok, a file chosen) with a text, or declined. A
// dialog that takes several files answers with `files`, or with `text` as the one file.
struct Answer {
    bool accepted = true;
    QString text;
    QStringList files = QStringList();
    // Per choice of a question with choices, whether it was ticked; missing ones were not.
    QList<bool> ticked = QList<bool>();
};

bool question(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
void information(QWidget* parent, const QString& title, const QString& text);
void about(QWidget* parent, const QString& title, const QString& text);
// A warning whose only ways on are Retry (true) and Quit (false).
bool retry_or_quit(QWidget* parent, const QString& title, const QString& text);
// A Yes/No question with a box to tick per choice, none ticked at first. Per choice whether it
// was ticked when the user said Yes, or nothing when the user said No.
std::optional<QList<bool>> question_with_choices(QWidget* parent, const QString& title,
                                                 const QString& text, const QStringList& choices);
// The text typed, or nothing when the user cancels.
std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo = QLineEdit::Normal,
                                const QString& initial = QString());
// The chosen path, or empty when the user cancels.
QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter);
// The chosen paths, or none when the user cancels.
QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter);
QString save_file(QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter);
// A choice between buttons with these texts, the first being the default, with a table under
// the text when one is given (its first row holds the headings). Gives the text of the button
// chosen, or an empty text when the dialog was closed.
QString choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices,
               const QList<QStringList>& table = {});

// Test side. While scripted, no real dialog is shown: each dialog takes the next queued answer,
// or, when none is queued, is declined and counted as unanswered.
namespace script {
void begin();
void end();
void answer(Answer answer);
inline void yes() { answer({true, QString()}); }
inline void no() { answer({false, QString()}); }
inline void ok() { answer({true, QString()}); }
inline void text(const QString& value) { answer({true, value}); }
inline void cancel() { answer({false, QString()}); }
inline void file(const QString& path) { answer({true, path}); }
inline void files(const QStringList& paths) { answer({true, QString(), paths}); }
inline void ticks(const QList<bool>& ticked) { answer({true, QString(), QStringList(), ticked}); }
inline void choice(const QString& button) { answer({true, button}); }
const std::vector<Request>& asked();
int unanswered();
int pending();
// Runs when a dialog is asked, before it is answered (for example to look at the window).
void on_ask(std::function<void(const Request&)> observer);
}  // namespace script

}  // namespace dialogs
