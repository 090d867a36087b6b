#include "ui/main_window.h"

#include "app/constants.h"
#include "common/atomic_file.h"
#include "common/failure.h"
#include "lock/activity_filter.h"
#include "secrets/pin_store.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

MainWindow::MainWindow()
{
    connections = load_connections();
    setWindowTitle(constants().APP_NAME + " " + constants().APP_VERSION);
    if (!constants().UNBRANDED)
        setWindowIcon(QIcon(QDir(constants().ASSETS).filePath("tolvane_icon.png")));
    resize(1450, 880);
    setMinimumSize(980, 620);
    build_ui();
    if (renewed_profile_ids > 0)
        save_renewed_ids();
    refresh_list();
    refresh_health();

    ping_timer = new QTimer(this);
    connect(ping_timer, &QTimer::timeout, this, &MainWindow::refresh_health);
    ping_timer->start(30000);

    idle_timer = new QTimer(this);
    idle_timer->setSingleShot(true);
    connect(idle_timer, &QTimer::timeout, this, [this] { lock_app(); });

    pin_enabled = read_pin_hash().has_value() && !is_lock_disabled();

    activity = new ActivityFilter(this);
    connect(activity, &ActivityFilter::activity, this, &MainWindow::reset_idle);
    qApp->installEventFilter(activity);

    reset_idle();
}

MainWindow::~MainWindow() { release_health_sweep(); }

void MainWindow::build_ui()
{
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_header());

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(build_sidebar());
    splitter->addWidget(build_content());
    splitter->setSizes({320, 1130});
    splitter->setCollapsible(0, false);
    column->addWidget(splitter, 1);
    setCentralWidget(central);

    statusBar()->showMessage("Ready");

    connect(new QShortcut(QKeySequence("Ctrl+N"), this), &QShortcut::activated, this,
            &MainWindow::add_connection);
    connect(new QShortcut(QKeySequence("Ctrl+F"), this), &QShortcut::activated, this,
            [this] { search->setFocus(); });
    connect(new QShortcut(QKeySequence("F11"), this), &QShortcut::activated, this,
            &MainWindow::toggle_fullscreen);
}

QWidget* MainWindow::build_header()
{
    auto* header = new QFrame;
    header->setObjectName("header");
    auto* row = new QHBoxLayout(header);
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
    summary = new QLabel;
    summary->setObjectName("summary");
    row->addWidget(summary);

    refresh_button = new QPushButton("↻ Refresh");
    lock_button = new QPushButton("🔒 Lock");
    menu_button = new QPushButton("☰");
    row->addWidget(refresh_button);
    row->addWidget(lock_button);
    row->addWidget(menu_button);
    connect(refresh_button, &QPushButton::clicked, this, &MainWindow::refresh_health);
    connect(lock_button, &QPushButton::clicked, this, [this] { lock_app(); });
    connect(menu_button, &QPushButton::clicked, this, &MainWindow::app_menu);
    return header;
}

QWidget* MainWindow::build_sidebar()
{
    auto* sidebar = new QFrame;
    sidebar->setObjectName("sidebar");
    auto* column = new QVBoxLayout(sidebar);

    add_button = new QPushButton("＋ Add server");
    add_button->setObjectName("primary");
    column->addWidget(add_button);
    connect(add_button, &QPushButton::clicked, this, &MainWindow::add_connection);

    search = new QLineEdit;
    search->setPlaceholderText("Search name, IP, group, notes…");
    column->addWidget(search);

    sort = new QComboBox;
    sort->addItems({"Favorites + name", "Name", "Latency", "Recently used"});
    column->addWidget(sort);

    list = new QListWidget;
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    column->addWidget(list, 1);

    connect(search, &QLineEdit::textChanged, this, [this] { refresh_list(); });
    connect(sort, &QComboBox::currentTextChanged, this, [this] { refresh_list(); });
    connect(list, &QListWidget::customContextMenuRequested, this, &MainWindow::server_menu);
    connect(list, &QListWidget::itemDoubleClicked, this, &MainWindow::activate_item);
    return sidebar;
}

QWidget* MainWindow::build_content()
{
    auto* content = new QFrame;
    content->setObjectName("content");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 8, 12, 12);

    tabs = new QTabWidget;
    tabs->setTabsClosable(true);
    column->addWidget(tabs, 1);

    auto* corner = new QWidget;
    auto* buttons = new QHBoxLayout(corner);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    connect_button = new QPushButton("Connect");
    disconnect_button = new QPushButton("Disconnect");
    fullscreen_button = new QPushButton("Fullscreen");
    buttons->addWidget(connect_button);
    buttons->addWidget(disconnect_button);
    buttons->addWidget(fullscreen_button);
    tabs->setCornerWidget(corner, Qt::TopRightCorner);

    auto* welcome = new QLabel("Select a server and click Connect\n\nMultiple remote sessions open in tabs.");
    welcome->setObjectName("emptyState");
    welcome->setAlignment(Qt::AlignCenter);
    tabs->addTab(welcome, "Welcome");
    tabs->tabBar()->setTabButton(0, QTabBar::RightSide, nullptr);

    connect(tabs, &QTabWidget::tabCloseRequested, this, &MainWindow::close_tab);
    connect(tabs, &QTabWidget::currentChanged, this, &MainWindow::tab_changed);
    connect(connect_button, &QPushButton::clicked, this, &MainWindow::connect_selected);
    connect(disconnect_button, &QPushButton::clicked, this, &MainWindow::disconnect_current);
    connect(fullscreen_button, &QPushButton::clicked, this, &MainWindow::toggle_fullscreen);
    return content;
}

void MainWindow::toggle_fullscreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void MainWindow::come_to_front()
{
    // A hidden window is locked or not yet unlocked: showing it would bypass the PIN.
    QWidget* target = isVisible() ? this : QApplication::activeModalWidget();
    if (!target)
        return;
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
    target->raise();
    target->activateWindow();
}

void MainWindow::app_menu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("Set/change app lock PIN", this, &MainWindow::set_pin);
    if (pin_enabled)
        menu->addAction("Disable app lock", this, &MainWindow::disable_app_lock);
    menu->addAction("Export encrypted backup", this, &MainWindow::export_backup);
    menu->addAction("Restore encrypted backup", this, &MainWindow::restore_backup);
    menu->addAction("Import servers…", this, &MainWindow::import_servers);
    menu->addSeparator();
    menu->addAction("About " + constants().APP_NAME, this, [this] {
        dialogs::about(this, constants().APP_NAME,
                       constants().APP_NAME + " " + constants().APP_VERSION
                           + "\nNative Windows multi-session RDP console.");
    });
    menu->exec(menu_button->mapToGlobal(menu_button->rect().bottomLeft()));
}

ConnectionList MainWindow::load_connections()
{
    LoadedProfiles loaded = load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    damaged_profile_file = loaded.damaged_file;
    renewed_profile_ids = loaded.renewed_ids;
    return loaded.connections;
}

void MainWindow::save_renewed_ids()
{
    // Saved right away, so that secrets saved from now on stay with the ids they were saved under.
    QString text = renewed_ids_text(renewed_profile_ids);
    try {
        save_connections();
    } catch (const Failure& failure) {
        text += "; the profile file could not be saved: " + failure.text();
    }
    statusBar()->showMessage(text);
}

void MainWindow::save_connections()
{
    QString kept_as;
    if (!damaged_profile_file.isEmpty()) {
        kept_as = set_aside_damaged_file(damaged_profile_file);
        damaged_profile_file.clear();
    }
    write_file_atomically(constants().CONNECTIONS_FILE, profile_file_bytes(connections));
    if (!kept_as.isEmpty())
        statusBar()->showMessage("The unreadable profile file was kept as " + QDir::toNativeSeparators(kept_as));
}

bool MainWindow::save_connections_or_report()
{
    try {
        save_connections();
        return true;
    } catch (const Failure& failure) {
        dialogs::critical(this, constants().APP_NAME,
                          "Could not save the server profiles:\n" + failure.text());
        return false;
    }
}
