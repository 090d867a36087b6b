#pragma once

#include <QTemporaryDir>
#include <QString>
#include <QtTest>

#include <memory>

class IsolatedCredentialManager;

// Every test process gets a home, an APPDATA and data folders of its own, set before anything
// reads the process-wide constants.
class TestEnvironment {
public:
    TestEnvironment();
    QString root() const { return root_.path(); }
    QString home() const;
    QString appdata() const;
    // Removes everything the program stored, so the next test starts from nothing.
    void clear_data() const;
    // Makes the backend's own secret services current again, its Credential Manager kept
    // apart for this process where it stores outside the test's folders
    // (support/isolated_credentials.h).
    void use_backend_secret_services() const;

private:
    void forget_credentials() const;

    QTemporaryDir root_;
    std::shared_ptr<IsolatedCredentialManager> credentials_;
};

const TestEnvironment& test_environment();

// In the run of a test program registered to use the desktop keyring
// (KESTRUNE_TEST_SECRET_STORE=keyring), starts GNOME Keyring on a bus of its own as the session
// bus of this process, before anything reaches the bus; clear_data() then empties it too. False,
// with the reason printed, when it cannot. Does nothing where the system has no such keyring.
bool start_test_keyring();
class KeyringDaemon;
// The keyring that start_test_keyring started, or null.
const KeyringDaemon* test_keyring_daemon();

// Empties the keyring that start_test_keyring started, if any.
void clear_test_keyring();

// Applies the product's style, as start-up does, so that widgets look and size as they will.
void apply_product_style();

#define KESTRUNE_TEST_MAIN(TestClass)                                                       \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        test_environment();                                                                 \
        QApplication app(argc, argv);                                                       \
        if (!start_test_keyring())                                                          \
            return 1;                                                                       \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                            \
        apply_product_style();                                                              \
        TestClass tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }

#define KESTRUNE_GUILESS_TEST_MAIN(TestClass)                                               \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        test_environment();                                                                 \
        QCoreApplication app(argc, argv);                                                   \
        if (!start_test_keyring())                                                          \
            return 1;                                                                       \
        TestClass tc;                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                          \
        return QTest::qExec(&tc, argc, argv);                                               \
    }
