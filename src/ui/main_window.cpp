/*
 * Builds the main window and connects the subsystems that share one profile store. The store, the
 * commands and the session tabs announce changes through signals. The window relays these to the
 * server list and the health monitor, and shows their status messages in the status bar. The
 * constructor fixes the order: the widgets come first, then the connections, which use widgets
 * that build_ui creates, and the app lock comes last.
 */
#include "ui/main_window.h"

#include "backup/backup_commands.h"
#include "common/constants.h"
#include "editing/profile_commands.h"
#include "health/health_monitor.h"
#include "import/import_commands.h"
#include "lock/app_lock.h"
#include "preferences/preferences_dialog.h"
#include "platform/texts.h"
#include "profiles/profile_file_source.h"
#include "profiles/profile_store.h"
#include "secrets/unreadable_secrets.h"
#include "server_list/server_list_panel.h"
#include "sessions/full_screen.h"
#include "sessions/quick_connect.h"
#include "sessions/session_tabs.h"
#include "shared_list/offline_bar.h"
#include "shared_list/shared_list_commands.h"
#include "widgets/dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

// Every subsystem gets the store by reference. The server list also reads the health monitor's
// results, and the commands and the session tabs also get the server list or the session tabs.
MainWindow::MainWindow(ProfileLoading loading)
    : store_(new ProfileStore(constants().CONNECTIONS_FILE, constants().OLD_DATA, this)),
      health_monitor_(new HealthMonitor(*store_, this)),
      server_list_(new ServerListPanel(*store_, health_monitor_->health(), this)),
      profile_commands_(new ProfileCommands(*store_, *server_list_, this)),
      session_tabs_(new SessionTabs(*store_, *server_list_, this)),
      backup_commands_(new BackupCommands(*store_, this)),
      import_commands_(new ImportCommands(*store_, this)),
      quick_connect_(new QuickConnect(*session_tabs_, this)),
      shared_list_commands_(new SharedListCommands(*store_, this))
{
    // Background reading applies only when the store's source is a ProfileFileSource. Any other
    // source is left to load as it does.
    if (loading == ProfileLoading::in_background) {
        if (auto* file = qobject_cast<ProfileFileSource*>(&store_->source()))
            file->read_in_background();
    }
    shared_list_commands_->load_saved_source();
    setWindowTitle(constants().APP_NAME + " " + constants().APP_VERSION);
    if (!constants().UNBRANDED)
        setWindowIcon(QIcon(QDir(constants().ASSETS).filePath("tolvane_icon.png")));
    resize(1450, 880);
    setMinimumSize(980, 620);
    // build_ui must come before wire_subsystems and source_state_changed. Those use summary_,
    // full_screen_, offline_bar_ and add_button_, which build_ui creates.
    build_ui();
    wire_subsystems();
    source_state_changed();
    store_->save_renewed_ids();
    server_list_->refresh_list();
    // Health checks are held back until the window has been painted, so the first appearance does
    // not wait on them.
    health_monitor_->start_after_first_paint(this);
    // The lock is made only after the window is complete, and the lock button reads app_lock_ only
    // when clicked.
    app_lock_ = new AppLock(this);
}

MainWindow::~MainWindow() = default;

// A change to single rows only asks for a list refresh and new health checks. A replaced list also
// clears the old health results first, in list_replaced.
void MainWindow::wire_subsystems()
{
    connect(store_, &ProfileStore::status_message, this, &MainWindow::show_status);
    connect(store_, &ProfileStore::list_replaced, this, &MainWindow::list_replaced);
    connect(store_, &ProfileStore::rows_changed, this, [this] {
        server_list_->request_list_refresh();
        health_monitor_->refresh_health();
    });
    connect(store_, &ProfileStore::source_state_changed, this, &MainWindow::source_state_changed);
    connect(shared_list_commands_, &SharedListCommands::status_message, this, &MainWindow::show_status);
    connect(store_, &ProfileStore::save_failed, this, [this](const QString& failure) {
        dialogs::critical(this, constants().APP_NAME, "Could not save the server profiles:\n" + failure);
    });

    connect(server_list_, &ServerListPanel::summary_changed, summary_, &QLabel::setText);
    connect(server_list_, &ServerListPanel::connect_requested, session_tabs_, &SessionTabs::connect_selected);
    connect(server_list_, &ServerListPanel::menu_requested, profile_commands_, &ProfileCommands::server_menu);

    connect(profile_commands_, &ProfileCommands::list_changed, server_list_, &ServerListPanel::refresh_list);
    connect(profile_commands_, &ProfileCommands::hosts_changed, health_monitor_, &HealthMonitor::refresh_health);
    // Before a profile goes, its open session is closed and its health entry is dropped, so
    // neither refers to a removed profile.
    connect(profile_commands_, &ProfileCommands::removing, this, [this](const ConnectionPtr& profile) {
        session_tabs_->close_session_of(profile);
        health_monitor_->forget(profile->id);
    });
    connect(profile_commands_, &ProfileCommands::connect_requested, session_tabs_, &SessionTabs::connect_selected);
    connect(profile_commands_, &ProfileCommands::status_message, this, &MainWindow::show_status);

    connect(session_tabs_, &SessionTabs::status_message, this, &MainWindow::show_status);
    connect(session_tabs_, &SessionTabs::full_screen_toggle_requested, full_screen_, &FullScreen::toggle);
    // Because profile_commands_ is the context object, this connection ends when profile_commands_
    // is destroyed.
    connect(session_tabs_, &SessionTabs::save_as_server_requested, profile_commands_,
            [this](const ConnectionPtr& profile) { profile_commands_->save_as_server(*profile); });

    connect(health_monitor_, &HealthMonitor::health_changed, server_list_, &ServerListPanel::request_list_refresh);

    connect(backup_commands_, &BackupCommands::status_message, this, &MainWindow::show_status);
    connect(backup_commands_, &BackupCommands::profiles_replaced, this, &MainWindow::list_replaced);

    connect(import_commands_, &ImportCommands::status_message, this, &MainWindow::show_status);
    connect(import_commands_, &ImportCommands::profiles_added, this, [this] {
        server_list_->refresh_list();
        health_monitor_->refresh_health();
    });
}

void MainWindow::show_status(const QString& text) { statusBar()->showMessage(text); }

// Health is cleared before the refresh, so results kept for profiles that are no longer in the
// list do not show beside the new rows.
void MainWindow::list_replaced()
{
    health_monitor_->clear();
    server_list_->refresh_list();
    health_monitor_->refresh_health();
}

// An empty read-only reason enables the add button and clears its tooltip. A non-empty reason
// disables the button and shows why. showing_loading_ makes "Ready" appear once when loading ends.
// Later state changes then do not overwrite other status messages.
void MainWindow::source_state_changed()
{
    offline_bar_->update_bar();
    const QString read_only = store_->read_only_reason();
    add_button_->setEnabled(read_only.isEmpty());
    add_button_->setToolTip(read_only);
    if (store_->loading()) {
        show_status(read_only);
        showing_loading_ = true;
    } else if (showing_loading_) {
        show_status("Ready");
        showing_loading_ = false;
    }
}

void MainWindow::build_ui()
{
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QWidget* header = build_header();
    column->addWidget(header);
    secrets_bar_ = new QLabel;
    secrets_bar_->setObjectName("secretsBar");
    secrets_bar_->setWordWrap(true);
    secrets_bar_->hide();
    column->addWidget(secrets_bar_);

    // The sizes 320 and 1130 add up to the 1450-pixel starting width. The sidebar cannot be
    // collapsed, and the stretch of 1 gives the splitter all the height below the header and the
    // secrets bar.
    auto* splitter = new QSplitter(Qt::Horizontal);
    QWidget* sidebar = build_sidebar();
    QWidget* content = build_content();
    splitter->addWidget(sidebar);
    splitter->addWidget(content);
    splitter->setSizes({320, 1130});
    splitter->setCollapsible(0, false);
    column->addWidget(splitter, 1);
    setCentralWidget(central);

    statusBar()->showMessage("Ready");
    // FullScreen is given the header, the sidebar and the status bar, which it can hide, and the
    // content layout that holds the tabs.
    full_screen_ = new FullScreen(this, *session_tabs_, {header, sidebar, statusBar()}, content->layout());

    // Inside a terminal Ctrl+N and Ctrl+F may belong to the shell (TerminalPreferences); the
    // Ctrl+Shift forms reach the window from everywhere.
    for (const char* keys : {"Ctrl+N", "Ctrl+Shift+N"})
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, profile_commands_,
                &ProfileCommands::add_connection);
    // Both key forms put the focus in the server search field.
    for (const char* keys : {"Ctrl+F", "Ctrl+Shift+L"})
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this,
                [this] { server_list_->search()->setFocus(); });
    connect(new QShortcut(QKeySequence("F11"), this), &QShortcut::activated, this,
            &MainWindow::toggle_fullscreen);
    connect(new QShortcut(QKeySequence("Ctrl+Shift+K"), this), &QShortcut::activated, quick_connect_,
            &QuickConnect::focus_field);
    // Ctrl+Q closes the window through closeEvent, so sessions that are still live are handled
    // there before the window goes.
    connect(new QShortcut(QKeySequence("Ctrl+Q"), this), &QShortcut::activated, this, &QWidget::close);
}

QWidget* MainWindow::build_header()
{
    auto* header = new QFrame;
    header->setObjectName("header");
    auto* row = new QHBoxLayout(header);
    // The logo appears only in branded builds. A missing image file leaves an empty label in the
    // header instead of failing.
    if (!constants().UNBRANDED) {
        auto* logo = new QLabel;
        const QPixmap image(QDir(constants().ASSETS).filePath("tolvane_logo.png"));
        if (!image.isNull())
            logo->setPixmap(image.scaledToHeight(36, Qt::SmoothTransformation));
        row->addWidget(logo);
    }
    auto* product = new QLabel("KESTRUNE");
    product->setObjectName("product");
    row->addWidget(product);
    row->addStretch();
    summary_ = new QLabel;
    summary_->setObjectName("summary");
    row->addWidget(summary_);

    auto* refresh_button = new QPushButton("↻ Refresh");
    auto* lock_button = new QPushButton("🔒 Lock");
    menu_button_ = new QPushButton("☰");
    row->addWidget(refresh_button);
    row->addWidget(lock_button);
    row->addWidget(menu_button_);
    connect(refresh_button, &QPushButton::clicked, health_monitor_, &HealthMonitor::refresh_health);
    // The lock is made once the window is complete; it exists before anyone can press this.
    connect(lock_button, &QPushButton::clicked, this, [this] { app_lock_->lock_app(); });
    connect(menu_button_, &QPushButton::clicked, this, &MainWindow::app_menu);
    return header;
}

QWidget* MainWindow::build_sidebar()
{
    auto* sidebar = new QFrame;
    sidebar->setObjectName("sidebar");
    auto* column = new QVBoxLayout(sidebar);

    add_button_ = new QPushButton("＋ Add server");
    add_button_->setObjectName("primary");
    column->addWidget(add_button_);
    // The add button and the Ctrl+N shortcuts run the same command. source_state_changed disables
    // only the button while the list is read-only.
    connect(add_button_, &QPushButton::clicked, profile_commands_, &ProfileCommands::add_connection);

    offline_bar_ = new OfflineBar(*store_);
    column->addWidget(offline_bar_);

    // The quick-connect field, the search, the sort control and the list belong to other objects.
    // The sidebar only lays them out, and the list takes the spare height.
    column->addWidget(quick_connect_->field());
    column->addWidget(server_list_->search());
    column->addWidget(server_list_->sort());
    column->addWidget(server_list_->list(), 1);
    return sidebar;
}

QWidget* MainWindow::build_content()
{
    auto* content = new QFrame;
    content->setObjectName("content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 12);

    QTabWidget* tabs = session_tabs_->tabs();
    column->addWidget(tabs, 1);

    auto* corner = new QWidget;
    auto* buttons = new QHBoxLayout(corner);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    auto* connect_button = new QPushButton("Connect");
    auto* disconnect_button = new QPushButton("Disconnect");
    auto* fullscreen_button = new QPushButton("Fullscreen");
    buttons->addWidget(connect_button);
    buttons->addWidget(disconnect_button);
    buttons->addWidget(fullscreen_button);
    // The connect, disconnect and fullscreen buttons sit in the tab bar's corner and act on the
    // selected profile or the current tab.
    tabs->setCornerWidget(corner, Qt::TopRightCorner);

    connect(connect_button, &QPushButton::clicked, session_tabs_, &SessionTabs::connect_selected);
    connect(disconnect_button, &QPushButton::clicked, session_tabs_, &SessionTabs::disconnect_current);
    connect(fullscreen_button, &QPushButton::clicked, this, &MainWindow::toggle_fullscreen);
    return content;
}

void MainWindow::toggle_fullscreen() { full_screen_->toggle(); }

// The bar is hidden unless saved passwords exist that cannot be read.
void MainWindow::check_saved_secrets()
{
    const UnreadableSecrets found = find_unreadable_secrets();
    if (!found.passwords) {
        secrets_bar_->hide();
        return;
    }
    // When the keyring cannot be reached, its description goes into the tooltip. Otherwise the
    // reason is shown inline and the tooltip is cleared, so an earlier keyring text does not
    // linger.
    if (!found.unreachable_store.isEmpty()) {
        secrets_bar_->setText("Saved passwords are in the desktop keyring, which is not available now.");
        secrets_bar_->setToolTip(found.unreachable_store);
    } else {
        secrets_bar_->setText("Saved passwords cannot be read now: " + found.reason);
        secrets_bar_->setToolTip(QString());
    }
    secrets_bar_->show();
}

void MainWindow::come_to_front()
{
    // A hidden window is locked or not yet unlocked: showing it would bypass the PIN.
    QWidget* target = isVisible() ? this : QApplication::activeModalWidget();
    // A window that is hidden and has no modal dialog open is left alone.
    if (!target)
        return;
    // Only the minimized flag is removed, so a maximized or full-screen state survives.
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
    target->raise();
    target->activateWindow();
}

void MainWindow::app_menu()
{
    // The menu deletes itself when closed. Each opening builds it again, so the PIN entries, the
    // read-only reason and the shared-list entries match the current state.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The disable entry is offered only while a PIN is set.
    menu->addAction("Set/change app lock PIN", app_lock_, &AppLock::set_pin);
    if (app_lock_->pin_enabled())
        menu->addAction("Disable app lock", app_lock_, &AppLock::disable_app_lock);
    menu->addAction("Export encrypted backup", backup_commands_, &BackupCommands::export_backup);
    // Entries that change the list are greyed on a read-only list, with the reason on hover.
    const QString read_only = store_->read_only_reason();
    menu->setToolTipsVisible(true);
    QList<QAction*> changes;
    changes.append(menu->addAction("Restore encrypted backup", backup_commands_, &BackupCommands::restore_backup));
    changes.append(menu->addAction("Import servers…", import_commands_, &ImportCommands::import_servers));
    menu->addSeparator();
    menu->addAction("Server list source…", shared_list_commands_, &SharedListCommands::choose_source);
    // The shared-list entries appear only while the list comes from a shared source. Copying to it
    // counts as a change, but saving it to a file does not.
    if (shared_list_commands_->on_shared_list()) {
        changes.append(menu->addAction("Copy my servers to the shared list", shared_list_commands_,
                                       &SharedListCommands::copy_my_servers));
        menu->addAction("Save the shared list to a file", shared_list_commands_,
                        &SharedListCommands::save_shared_list_to_file);
    }
    // The collected entries share one state: all of them are disabled together, and all carry the
    // same reason.
    for (QAction* change : changes) {
        change->setEnabled(read_only.isEmpty());
        change->setToolTip(read_only);
    }
    menu->addSeparator();
    menu->addAction("Preferences…", this, &MainWindow::open_preferences);
    menu->addSeparator();
    menu->addAction("About " + constants().APP_NAME, this, [this] {
        dialogs::about(this, constants().APP_NAME,
                       constants().APP_NAME + " " + constants().APP_VERSION
                           + "\n" + platform::texts().about);
    });
    menu->addSeparator();
    // Closing the window asks first when sessions are live.
    menu->addAction("Quit", this, &QWidget::close, QKeySequence("Ctrl+Q"));
    // exec blocks until the menu closes, and opens the menu just below the button's bottom-left
    // corner.
    menu->exec(menu_button_->mapToGlobal(menu_button_->rect().bottomLeft()));
}

void MainWindow::open_preferences()
{
    PreferencesDialog dialog(this);
    dialog.exec();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // When disconnect_all_for_exit returns false, the close is refused and the window stays open
    // with its sessions.
    if (!session_tabs_->disconnect_all_for_exit()) {
        event->ignore();
        return;
    }
    // Health checks are stopped before the window accepts the close, with a wait of at most
    // SWEEP_EXIT_WAIT_MS for the running checks.
    health_monitor_->stop_health(HealthMonitor::SWEEP_EXIT_WAIT_MS);
    event->accept();
}
