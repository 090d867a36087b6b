#include "app/startup.h"

#include "app/leftover_files.h"
#include "app/single_instance.h"
#include "app/style.h"
#include "common/constants.h"
#include "health/health_monitor.h"
#include "lock/app_lock.h"
#include "platform/ping.h"
#include "platform/platform.h"
#include "platform/private_files.h"
#include "rdp/rdp_certificate_check.h"
#include "ui/main_window.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// False when another copy holds the data folder: it was asked to come to the front, or, when it
// did not answer, the user is told that it runs. Either way this start ends without touching a file.
bool take_data_folder(SingleInstance& instance)
{
    switch (instance.start()) {
    case SingleInstance::Start::first:
        return true;
    case SingleInstance::Start::handed_over:
        return false;
    case SingleInstance::Start::unreachable:
        dialogs::information(nullptr, constants().APP_NAME,
                             constants().APP_NAME
                                 + " is already running, but its window could not be brought to the front.");
        return false;
    }
    return false;
}

}  // namespace

int run_application(int argc, char** argv, MainWindow::ProfileLoading loading)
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
    install_rdp_certificate_check();

    SingleInstance instance(constants().DATA_DIR);
    if (!take_data_folder(instance))
        return 0;
    remove_leftover_temporaries(constants().DATA_DIR);
    platform::remove_leftover_temporaries();
    // Files left by versions that did not keep the data folder private are narrowed first.
    const platform::Outcome<> narrowed = platform::restrict_folder_to_owner(constants().DATA_DIR);
    if (!narrowed.ok())
        qWarning().noquote() << narrowed.error();
    platform::prepare_secret_stores();
    platform::prepare_ping();

    MainWindow window(loading);
    QObject::connect(&instance, &SingleInstance::activation_requested, &window,
                     &MainWindow::come_to_front);
    QTimer::singleShot(0, &window, [&window] {
        window.app_lock().lock_app(true);
        // After the lock: its Retry may have reached the keyring that holds the passwords.
        window.check_saved_secrets();
    });
    const int status = app.exec();
    // A sweep that did not stop within the wait at close ends with the process: leaving now
    // spares it every destructor that would otherwise run under its feet.
    if (!window.health_monitor().stop_health(0)) {
        instance.release();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
