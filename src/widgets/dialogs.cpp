/*
 * Wraps each message box, question, text prompt, file picker and choice dialog so that a script
 * can answer it in place of a real window. While a script is active, each call builds a Request
 * describing what would be shown, records it, passes it to an optional observer and takes the next
 * queued Answer. With no script the matching Qt dialog is shown. The script namespace starts and
 * ends this mode, queues answers and reports what was asked, how many requests found no answer and
 * how many answers remain. The state is one process-wide static shared by all these calls.
 */
#include "widgets/dialogs.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <deque>

namespace dialogs {
namespace {

// unanswered counts the requests made after the queue ran dry, each of which got a declined
// answer.
struct Script {
    bool active = false;
    std::deque<Answer> answers;
    std::vector<Request> asked;
    int unanswered = 0;
    std::function<void(const Request&)> observer;
};

Script& state()
{
    // A function-local static is built on first use, so it exists before any call that reaches it.
    static Script s;
    return s;
}

// Records the request and, while scripted, gives the answer to use instead of a real dialog.
std::optional<Answer> scripted(const Request& request)
{
    Script& s = state();
    if (!s.active)
        return std::nullopt;
    s.asked.push_back(request);
    if (s.observer)
        s.observer(request);
    // An empty queue answers as if the user declined, and counts that, so a script that queued too
    // few answers goes on instead of waiting for a window.
    if (s.answers.empty()) {
        ++s.unanswered;
        return Answer{false, QString()};
    }
    Answer next = s.answers.front();
    s.answers.pop_front();
    return next;
}

void message(Kind kind, QWidget* parent, const QString& title, const QString& text)
{
    Request request{kind, parent, title, text};
    // The recorded buttons are none for About and Ok for every other kind.
    request.buttons = kind == Kind::About ? QMessageBox::NoButton : QMessageBox::Ok;
    if (scripted(request))
        return;
    switch (kind) {
    case Kind::Warning: QMessageBox::warning(parent, title, text); break;
    case Kind::Critical: QMessageBox::critical(parent, title, text); break;
    case Kind::Information: QMessageBox::information(parent, title, text); break;
    case Kind::About: QMessageBox::about(parent, title, text); break;
    default: break;
    }
}

}  // namespace

bool question(QWidget* parent, const QString& title, const QString& text)
{
    Request request{Kind::Question, parent, title, text};
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    if (const auto answer = scripted(request))
        return answer->accepted;
    // Anything but Yes, closing the box included, gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

bool retry_or_quit(QWidget* parent, const QString& title, const QString& text)
{
    Request request{Kind::RetryOrQuit, parent, title, text};
    request.buttons = QMessageBox::Retry | QMessageBox::Close;
    if (const auto answer = scripted(request))
        return answer->accepted;
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Retry | QMessageBox::Close, parent);
    // The Close button keeps its role but reads Quit, and Retry is the default so that Enter
    // retries.
    box.button(QMessageBox::Close)->setText("Quit");
    box.setDefaultButton(QMessageBox::Retry);
    return box.exec() == QMessageBox::Retry;
}

std::optional<QList<bool>> question_with_choices(QWidget* parent, const QString& title,
                                                 const QString& text, const QStringList& choices)
{
    Request request{Kind::QuestionWithChoices, parent, title, text};
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.choices = choices;
    if (const auto answer = scripted(request)) {
        if (!answer->accepted)
            return std::nullopt;
        // The scripted ticks are cut or padded with false to one per choice; e.g. two ticks for
        // three choices give those two and then false.
        QList<bool> ticked = answer->ticked.mid(0, choices.size());
        while (ticked.size() < choices.size())
            ticked << false;
        return ticked;
    }
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text, &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    QList<QCheckBox*> boxes;
    for (const QString& choice : choices) {
        boxes << new QCheckBox(choice, &dialog);
        layout->addWidget(boxes.last());
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Declining gives no list at all, which callers can tell apart from a list that is all false.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QList<bool> ticked;
    for (const QCheckBox* box : boxes)
        ticked << box->isChecked();
    return ticked;
}

void warning(QWidget* parent, const QString& title, const QString& text)
{
    message(Kind::Warning, parent, title, text);
}

void critical(QWidget* parent, const QString& title, const QString& text)
{
    message(Kind::Critical, parent, title, text);
}

void information(QWidget* parent, const QString& title, const QString& text)
{
    message(Kind::Information, parent, title, text);
}

void about(QWidget* parent, const QString& title, const QString& text)
{
    message(Kind::About, parent, title, text);
}

std::optional<QString> get_text(QWidget* parent, const QString& title, const QString& label,
                                QLineEdit::EchoMode echo, const QString& initial)
{
    Request request{Kind::TextInput, parent, title, label, echo, initial};
    if (const auto answer = scripted(request)) {
        if (!answer->accepted)
            return std::nullopt;
        return answer->text;
    }
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, echo, initial, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

QString open_file(QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter)
{
    Request request{Kind::OpenFile, parent, caption, dir};
    request.filter = filter;
    if (const auto answer = scripted(request))
        return answer->accepted ? answer->text : QString();
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                       const QString& filter)
{
    Request request{Kind::OpenFiles, parent, caption, dir};
    request.filter = filter;
    if (const auto answer = scripted(request)) {
        if (!answer->accepted)
            return QStringList();
        // A scripted answer may give its files as a list or as one path in text; the list wins,
        // and with both empty there are no files.
        if (!answer->files.isEmpty() || answer->text.isEmpty())
            return answer->files;
        return QStringList{answer->text};
    }
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString save_file(QWidget* parent, const QString& caption, const QString& dir,
                  const QString& filter)
{
    Request request{Kind::SaveFile, parent, caption, dir};
    request.filter = filter;
    if (const auto answer = scripted(request))
        return answer->accepted ? answer->text : QString();
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}

namespace {

QTableWidget* choice_table(const QList<QStringList>& table)
{
    // The first entry of table is the header and the rest are data rows, so table needs at least
    // one entry; e.g. three entries give two data rows.
    auto* widget = new QTableWidget(table.size() - 1, table.front().size());
    widget->setHorizontalHeaderLabels(table.front());
    // Data row r goes to widget row r - 1; a row shorter than the header leaves its remaining
    // cells empty.
    for (int row = 1; row < table.size(); ++row) {
        for (int column = 0; column < table[row].size(); ++column)
            widget->setItem(row - 1, column, new QTableWidgetItem(table[row][column]));
    }
    widget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    widget->verticalHeader()->hide();
    widget->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    widget->resizeRowsToContents();
    return widget;
}

}  // namespace

QString choose(QWidget* parent, const QString& title, const QString& text, const QStringList& choices,
               const QList<QStringList>& table)
{
    Request request{Kind::Choice, parent, title, text};
    request.choices = choices;
    request.table = table;
    if (const auto answer = scripted(request))
        return answer->accepted ? answer->text : QString();
    QDialog dialog(parent);
    dialog.setWindowTitle(title);
    auto* column = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    column->addWidget(label);
    if (!table.isEmpty())
        column->addWidget(choice_table(table), 1);
    auto* buttons = new QDialogButtonBox;
    QString chosen;
    for (const QString& choice : choices) {
        QPushButton* button = buttons->addButton(choice, QDialogButtonBox::ActionRole);
        // The first choice is the default button, so Enter picks it.
        button->setDefault(choice == choices.front());
        // choice is captured by value so each button reports its own text; chosen and the dialog
        // live until exec returns.
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &chosen, choice] {
            chosen = choice;
            dialog.accept();
        });
    }
    column->addWidget(buttons);
    dialog.resize(table.isEmpty() ? 420 : 640, table.isEmpty() ? 160 : 360);
    // Closing the window without pressing a button leaves chosen empty, the same result as a
    // declined scripted answer.
    dialog.exec();
    return chosen;
}

namespace script {

void begin()
{
    // begin discards any earlier script, its answers and records included, before scripting is
    // turned on.
    state() = Script{};
    state().active = true;
}

// end clears everything, so asked() is empty afterwards.
void end() { state() = Script{}; }

void answer(Answer a) { state().answers.push_back(std::move(a)); }

const std::vector<Request>& asked() { return state().asked; }

int unanswered() { return state().unanswered; }

int pending() { return int(state().answers.size()); }

void on_ask(std::function<void(const Request&)> observer) { state().observer = std::move(observer); }

}  // namespace script

}  // namespace dialogs
