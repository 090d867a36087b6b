#include "app/startup.h"

#include "app/constants.h"
#include "app/style.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

int run_application(int argc, char** argv)
{
    if (!platform::supported_platform()) {
        std::fputs(APP_REFUSAL, stderr);
        std::fputs("\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(constants().APP_NAME);
    QApplication::setApplicationVersion(constants().APP_VERSION);
    if (!constants().UNBRANDED)
        QApplication::setWindowIcon(QIcon(QDir(constants().ASSETS).filePath("tolvane_icon.png")));
    platform::install_font_substitutes();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    app.setStyleSheet(STYLE);

    // Files left by versions that did not keep the data folder private are narrowed first.
    const platform::Outcome<> narrowed = platform::restrict_folder_to_owner(constants().DATA_DIR);
    if (!narrowed.ok())
        qWarning().noquote() << narrowed.error();
    platform::prepare_secret_stores();

    MainWindow window;
    QTimer::singleShot(0, &window, [&window] { window.lock_app(true); });
    return app.exec();
}
