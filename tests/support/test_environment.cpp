#include "support/test_environment.h"

#include "app/constants.h"
#include "app/style.h"
#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "platform/platform.h"
#include "support/keyring_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>

#include <cstdio>
#include <cstdlib>
#include <memory>

TestEnvironment::TestEnvironment()
{
    QDir(root()).mkpath("home");
    QDir(root()).mkpath("appdata");
    QDir(root()).mkpath("xdg-data");
    QDir(root()).mkpath("xdg-config");
    ::setenv("HOME", qPrintable(home()), 1);
    ::setenv("APPDATA", qPrintable(appdata()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(root() + "/xdg-data"), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(root() + "/xdg-config"), 1);
    QDir(root()).mkpath("runtime");
    QFile::setPermissions(root() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", qPrintable(root() + "/runtime"), 1);
    ::unsetenv("KESTRUNE_UNBRANDED");
    // No test reaches the desktop keyring of whoever runs it: the session bus is one that does
    // not exist, unless a test run starts a keyring of its own (start_test_keyring).
    ::setenv("DBUS_SESSION_BUS_ADDRESS", qPrintable("unix:path=" + root() + "/no-session-bus"), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString TestEnvironment::home() const { return root() + "/home"; }

QString TestEnvironment::appdata() const { return root() + "/appdata"; }

namespace {

std::unique_ptr<KeyringSession>& test_keyring()
{
    static std::unique_ptr<KeyringSession> session;
    return session;
}

}  // namespace

void TestEnvironment::clear_data() const
{
    for (const char* folder : {"home", "appdata", "xdg-data", "xdg-config"}) {
        QDir dir(root() + "/" + folder);
        dir.removeRecursively();
        QDir(root()).mkpath(folder);
    }
    if (const std::unique_ptr<KeyringSession>& keyring = test_keyring()) {
        for (const QString& schema : {platform::linux_backend::KeyringCredentialManager::SCHEMA,
                                      platform::linux_backend::KeyringDataProtection::SCHEMA})
            keyring->daemon().secret_tool({"clear", "xdg:schema", schema});
    }
}

const KeyringDaemon* test_keyring_daemon()
{
    return test_keyring() ? &test_keyring()->daemon() : nullptr;
}

bool start_test_keyring()
{
    if (!keyring_run())
        return true;
    test_keyring() = std::make_unique<KeyringSession>();
    if (!test_keyring()->ok()) {
        std::fprintf(stderr, "No desktop keyring for this run: %s\n", qPrintable(test_keyring()->error()));
        return false;
    }
    return true;
}

const TestEnvironment& test_environment()
{
    static const TestEnvironment environment;
    return environment;
}

void apply_product_style()
{
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    qApp->setStyleSheet(STYLE);
}
