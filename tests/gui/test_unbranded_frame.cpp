/*
 * Runs the main window in the unbranded form, which main selects through the environment before
 * the application object exists, and checks the name, title, data folder, header and icon that
 * result. It also checks that, in this form, the legacy data path is the same as the connections
 * file, so a profile written there loads as the current store.
 */
#include "common/atomic_file.h"
#include "common/constants.h"
#include "profiles/profile_file.h"
#include "profiles/profile_store.h"
#include "support/test_environment.h"
#include "ui/main_window.h"

#include <QHBoxLayout>
#include <QLabel>

// The unbranded form, chosen by KESTRUNE_UNBRANDED=1 before the constants are first read.
class UnbrandedFrameTest : public QObject {
    Q_OBJECT
private slots:
    void name_title_and_data_folder();
    void header_starts_with_product_and_has_no_icon();
    void legacy_file_is_the_current_file();
};

void UnbrandedFrameTest::name_title_and_data_folder()
{
    QVERIFY(constants().UNBRANDED);
    QCOMPARE(constants().APP_NAME, QString("Kestrune"));
    QCOMPARE(constants().DATA_DIR, test_environment().appdata() + "/Kestrune");
    MainWindow window;
    QCOMPARE(window.windowTitle(), QString("Kestrune 2.0.0"));
}

void UnbrandedFrameTest::header_starts_with_product_and_has_no_icon()
{
    MainWindow window;
    auto* header = window.findChild<QFrame*>("header");
    QVERIFY(header);
    auto* first = qobject_cast<QLabel*>(header->layout()->itemAt(0)->widget());
    QVERIFY(first);
    QCOMPARE(first->objectName(), QString("product"));
    QCOMPARE(first->text(), QString("KESTRUNE"));
    QCOMPARE(header->findChildren<QLabel*>().size(), 2);  // product and summary, no logo
    // The window takes the application's icon, and in this form that icon is null, so no logo
    // reaches the window either.
    QVERIFY(window.windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
    QVERIFY(QApplication::windowIcon().isNull());
}

void UnbrandedFrameTest::legacy_file_is_the_current_file()
{
    QCOMPARE(constants().OLD_DATA, constants().CONNECTIONS_FILE);
    auto c = std::make_shared<Connection>("old", "h");
    // Written atomically to the legacy path, which the line above showed is the connections file,
    // so the new window's store must load exactly this one profile with its id.
    write_file_atomically(constants().OLD_DATA, profile_file_bytes({c}));
    MainWindow window;
    QCOMPARE(window.store().connections().size(), 1);
    QCOMPARE(window.store().connections()[0]->id, c->id);
}

int main(int argc, char** argv)
{
    test_environment();
    // Set before QApplication and before any test runs, so the first read of the constants sees
    // the unbranded form.
    qputenv("KESTRUNE_UNBRANDED", "1");
    QApplication app(argc, argv);
    apply_product_style();
    UnbrandedFrameTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_unbranded_frame.moc"
