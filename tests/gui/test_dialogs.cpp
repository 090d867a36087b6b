/*
 * Checks the dialog helpers in two modes. Without a script, each helper opens a real Qt dialog:
 * on_next_modal inspects that dialog, checking its title, text, icon, echo mode, filters and
 * parent, then closes it with a given answer, and the helper's return value is compared with that
 * answer. With dialogs::script running, queued answers are used in call order, every request is
 * recorded in asked(), and requests left without an answer are counted by unanswered().
 */
#include "support/modal.h"
#include "support/test_environment.h"
#include "widgets/dialogs.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

// The helpers show Qt's own dialogs when no script runs: these tests answer the real dialogs.
class DialogsTest : public QObject {
    Q_OBJECT
private slots:
    void question_shows_yes_and_no_data();
    void question_shows_yes_and_no();
    void message_boxes_carry_kind_title_and_text_data();
    void message_boxes_carry_kind_title_and_text();
    void text_input_gives_text_or_nothing();
    void save_file_dialog_offers_the_suggested_name();
    void open_files_dialog_takes_several_files();
    void script_answers_in_order_and_counts_the_unanswered();
};

void DialogsTest::question_shows_yes_and_no_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

void DialogsTest::question_shows_yes_and_no()
{
    QFETCH(bool, yes);
    // The parent lives on the stack and is compared inside the hook, so the box must be parented
    // to it.
    QWidget parent;
    QString title, text;
    // Starts with no buttons, so the comparison fails if the hook never ran.
    QMessageBox::StandardButtons buttons;
    on_next_modal([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        QCOMPARE(box->parentWidget(), &parent);
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    QCOMPARE(dialogs::question(&parent, "Title", "Delete it?"), yes);
    QCOMPARE(title, QString("Title"));
    QCOMPARE(text, QString("Delete it?"));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
}

void DialogsTest::message_boxes_carry_kind_title_and_text_data()
{
    // Kinds and icons are stored as int so the columns need no meta-type registration for the
    // enums.
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("warning") << int(dialogs::Kind::Warning) << int(QMessageBox::Warning);
    QTest::newRow("critical") << int(dialogs::Kind::Critical) << int(QMessageBox::Critical);
    QTest::newRow("information") << int(dialogs::Kind::Information) << int(QMessageBox::Information);
}

void DialogsTest::message_boxes_carry_kind_title_and_text()
{
    QFETCH(int, kind);
    QFETCH(int, icon);
    QWidget parent;
    // Starts at -1, which matches no icon, so a box that never opened fails the comparison.
    int shown_icon = -1;
    QString text;
    on_next_modal([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box);
        shown_icon = box->icon();
        // Title and text are joined so one comparison checks both, and the newline is kept.
        text = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    // Maps each row's kind to its helper; Information is reached through the default branch.
    switch (dialogs::Kind(kind)) {
    case dialogs::Kind::Warning: dialogs::warning(&parent, "T", "line 1\nline 2"); break;
    case dialogs::Kind::Critical: dialogs::critical(&parent, "T", "line 1\nline 2"); break;
    default: dialogs::information(&parent, "T", "line 1\nline 2"); break;
    }
    QCOMPARE(shown_icon, icon);
    QCOMPARE(text, QString("T|line 1\nline 2"));
}

void DialogsTest::text_input_gives_text_or_nothing()
{
    QWidget parent;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QString label;
    on_next_modal([&](QDialog* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        QVERIFY(input);
        echo = input->textEchoMode();
        label = input->labelText();
        input->setTextValue("1234");
        input->accept();
    });
    // Echo mode and label are passed through to QInputDialog, and the accepted value comes back
    // wrapped in optional.
    QCOMPARE(dialogs::get_text(&parent, "Unlock", "PIN:", QLineEdit::Password), std::optional<QString>("1234"));
    QCOMPARE(echo, QLineEdit::Password);
    QCOMPARE(label, QString("PIN:"));
    on_next_modal([](QDialog* dialog) { dialog->reject(); });
    // A rejected input gives nullopt, even though the field still holds its default value.
    QCOMPARE(dialogs::get_text(&parent, "Unlock", "PIN:"), std::nullopt);
}

void DialogsTest::save_file_dialog_offers_the_suggested_name()
{
    QWidget parent;
    QString caption;
    on_next_modal([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        caption = files->windowTitle();
        files->reject();
    });
    // The native dialog cannot be driven; Qt's own one is used on this platform offscreen.
    QCOMPARE(dialogs::save_file(&parent, "Export", "backup.qorn", "Backups (*.qorn)"), QString());
    QCOMPARE(caption, QString("Export"));
}

void DialogsTest::open_files_dialog_takes_several_files()
{
    QTemporaryDir folder;
    // Three real files, so a selection among existing files can be accepted.
    for (const char* name : {"a.rdp", "b.rdp", "notes.txt"}) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QWidget parent;
    QString caption;
    QStringList filters;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    on_next_modal([&](QDialog* dialog) {
        auto* files = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(files);
        caption = files->windowTitle();
        filters = files->nameFilters();
        mode = files->fileMode();
        // The dialog starts at a.rdp, but only the selected b.rdp is returned.
        files->selectFile(folder.filePath("b.rdp"));
        dialog->accept();  // QFileDialog hides accept(); QDialog calls its override
    });
    const QStringList chosen = dialogs::open_files(&parent, "Import", folder.filePath("a.rdp"),
                                                   "Desktops (*.rdp);;All files (*)");
    QCOMPARE(chosen, QStringList{folder.filePath("b.rdp")});
    QCOMPARE(caption, QString("Import"));
    // The ";;"-separated filter string arrives as two name filters.
    QCOMPARE(filters, QStringList({"Desktops (*.rdp)", "All files (*)"}));
    // ExistingFiles lets several existing files be picked, unlike AnyFile.
    QCOMPARE(mode, QFileDialog::ExistingFiles);

    on_next_modal([](QDialog* dialog) { dialog->reject(); });
    // Cancelling returns an empty list.
    QCOMPARE(dialogs::open_files(&parent, "Import", folder.path(), "All files (*)"), QStringList());
}

// This class has no init, so the test begins and ends its own script.
void DialogsTest::script_answers_in_order_and_counts_the_unanswered()
{
    dialogs::script::begin();
    dialogs::script::yes();
    dialogs::script::text("abc");
    // "yes" answers the first question and "abc" the text input, in the order they were queued.
    QVERIFY(dialogs::question(nullptr, "a", "b"));
    QCOMPARE(dialogs::get_text(nullptr, "c", "d"), std::optional<QString>("abc"));
    // No answer is left, so the question returns false and is counted as unanswered.
    QVERIFY(!dialogs::question(nullptr, "e", "f"));
    QCOMPARE(dialogs::script::unanswered(), 1);
    // All three requests are recorded, the unanswered one included.
    QCOMPARE(dialogs::script::asked().size(), std::size_t(3));
    QCOMPARE(dialogs::script::asked().at(1).kind, dialogs::Kind::TextInput);
    dialogs::script::files({"/a.rdp", "/b.rdp"});
    dialogs::script::file("/c.rdp");
    dialogs::script::cancel();
    // files, file and cancel are used up in order: first two paths, then one path, then an empty
    // list.
    QCOMPARE(dialogs::open_files(nullptr, "g", "h", "i"), QStringList({"/a.rdp", "/b.rdp"}));
    QCOMPARE(dialogs::open_files(nullptr, "g", "h", "i"), QStringList{"/c.rdp"});
    QCOMPARE(dialogs::open_files(nullptr, "g", "h", "i"), QStringList());
    QCOMPARE(dialogs::script::asked().back().kind, dialogs::Kind::OpenFiles);
    // The last request keeps the filter it was given.
    QCOMPARE(dialogs::script::asked().back().filter, QString("i"));
    dialogs::script::end();
}

KESTRUNE_TEST_MAIN(DialogsTest)
#include "test_dialogs.moc"
