/*
 * Gives the test process its own home, APPDATA, XDG data, config and runtime folders under one
 * temporary root, and points HOME and the XDG variables at them. It also points the session bus at
 * a path that does not exist and installs the isolated credential manager. test_environment()
 * builds this once; the main macros call it before the application object, and clear_data resets
 * the folders and stored secrets between tests.
 */
#include "support/test_environment.h"

#include "app/style.h"
#include "common/constants.h"
#include "common/settings_file.h"
#include "platform/data_protection.h"
#include "platform/platform.h"
#include "support/isolated_credentials.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>

TestEnvironment::TestEnvironment() : credentials_(isolated_backend_credentials())
{
    QDir(root()).mkpath("home");
    QDir(root()).mkpath("appdata");
    QDir(root()).mkpath("xdg-data");
    QDir(root()).mkpath("xdg-config");
    qputenv("HOME", QFile::encodeName(home()));
    qputenv("APPDATA", QFile::encodeName(appdata()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(root() + "/xdg-data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root() + "/xdg-config"));
    QDir(root()).mkpath("runtime");
    // Owner-only permissions, as XDG_RUNTIME_DIR is expected to have.
    QFile::setPermissions(root() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root() + "/runtime"));
    qunsetenv("KESTRUNE_UNBRANDED");
    // No test reaches the desktop keyring of whoever runs it: the session bus is one that does
    // not exist, unless a test run starts a keyring of its own (start_test_keyring).
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName("unix:path=" + root() + "/no-session-bus"));
    // A display that a caller sets is kept; otherwise tests run without one.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    use_backend_secret_services();
    // Before the exit handlers, while everything the backend uses still works.
    qAddPostRoutine([] { test_environment().forget_credentials(); });
}

QString TestEnvironment::home() const { return root() + "/home"; }

QString TestEnvironment::appdata() const { return root() + "/appdata"; }

void TestEnvironment::clear_data() const
{
    // The runtime folder is kept; only the four data folders are emptied and recreated.
    for (const char* folder : {"home", "appdata", "xdg-data", "xdg-config"}) {
        QDir dir(root() + "/" + folder);
        dir.removeRecursively();
        QDir(root()).mkpath(folder);
    }
    forget_credentials();
    clear_test_keyring();
    // Reloaded last, so the settings are read from the emptied folders.
    app_settings().reload();
}

void TestEnvironment::forget_credentials() const
{
    // No-op when no credential manager was made.
    if (credentials_)
        credentials_->clear();
}

void TestEnvironment::use_backend_secret_services() const
{
    platform::testing::use_credential_manager(credentials_);
    platform::testing::use_data_protection(nullptr);
}

const TestEnvironment& test_environment()
{
    // A function-local static, built on the first call and shared by every later one.
    static const TestEnvironment environment;
    return environment;
}

void apply_product_style()
{
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    qApp->setStyleSheet(STYLE);
}
