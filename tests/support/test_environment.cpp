#include "support/test_environment.h"

#include "app/constants.h"
#include "app/style.h"
#include "platform/platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>

#include <cstdlib>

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
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

QString TestEnvironment::home() const { return root() + "/home"; }

QString TestEnvironment::appdata() const { return root() + "/appdata"; }

void TestEnvironment::clear_data() const
{
    for (const char* folder : {"home", "appdata", "xdg-data", "xdg-config"}) {
        QDir dir(root() + "/" + folder);
        dir.removeRecursively();
        QDir(root()).mkpath(folder);
    }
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
