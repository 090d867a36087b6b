#pragma once

#include "health/health.h"
#include "profiles/profile_file.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;
class QTimer;
class ActivityFilter;
class HealthThread;
class SectionCache;
class ServerListItems;
class SessionView;

// The current time in UTC as the profile file stores it: microseconds, "+00:00", and no
// fraction when the microseconds are zero.
QString utc_timestamp_now();
QString utc_timestamp(const QDateTime& utc_seconds, int microseconds);

// The main window and owner of all state that lives for the process. Its operations belong to
// several subsystems; each group below is defined in that subsystem's folder.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // --- frame (ui/main_window.cpp) ---
    void toggle_fullscreen();
    void app_menu();
    // Another start of the program asked for this window: it comes forward, or, while locked,
    // the PIN prompt does.
    void come_to_front();

    // --- profile file (ui/main_window.cpp) ---
    ConnectionList load_connections();
    void save_connections();
    // Saves and reports a failure in a message box; true when the file was written.
    bool save_connections_or_report();

    // --- server list (ui/server_list.cpp) ---
    void refresh_list();
    ConnectionList ordered(const ConnectionList& profiles) const;
    ConnectionPtr selected() const;
    void activate_item(QListWidgetItem* item);
    // Rebuilds the list once, at the end of this turn of the event loop, however often asked.
    void request_list_refresh();
    ServerListItems* list_items = nullptr;
    std::shared_ptr<SectionCache> list_sections_cache;
    QTimer* list_refresh_timer = nullptr;

    // --- profile commands (ui/profile_commands.cpp) ---
    void add_connection();
    void edit_selected();
    void duplicate_selected();
    void delete_selected();
    void forget_password();
    void server_menu(const QPoint& position);
    // Tells the user that a saved secret could not be removed and still works.
    void warn_secret_kept(const QString& failure);

    // --- credential prompt (ui/credential_prompt.cpp) ---
    // The secret to connect with, or nothing when the connect must stop.
    std::optional<QString> credentials(const ConnectionPtr& c);

    // --- session tabs and connect flow (sessions/session_tabs.cpp) ---
    void connect_selected();
    void disconnect_current();
    void close_tab(int index);
    void tab_changed(int index);
    void session_state(const QString& id, const QString& text);
    SessionView* current_session() const;

    // --- health probe (health/health_commands.cpp) ---
    void refresh_health();
    void receive_health(const QString& id, const Health& result);
    // Asks a running sweep to stop and waits at most wait_ms; true when no sweep runs any more.
    bool stop_health(int wait_ms);
    // The longest the window waits for a running sweep when it closes or goes.
    static constexpr int SWEEP_EXIT_WAIT_MS = 1500;

    // --- app lock (lock/app_lock.cpp) ---
    void lock_app(bool startup = false);
    void set_pin();
    void disable_app_lock();
    void reset_idle();
    // True while lock_app asks for a PIN; the idle timer then stays stopped.
    bool lock_prompt_open = false;

    // --- backup (backup/backup_commands.cpp) ---
    void export_backup();
    void restore_backup();

    // --- import (import/import_commands.cpp) ---
    void import_servers();

    // Shared state, in the order construction sets it.
    ConnectionList connections;
    QHash<QString, Health> health;
    QSet<QString> collapsed;
    QPointer<HealthThread> probe;
    QHash<QString, SessionView*> sessions;
    QLabel* summary = nullptr;
    QLineEdit* search = nullptr;
    QComboBox* sort = nullptr;
    QListWidget* list = nullptr;
    QTabWidget* tabs = nullptr;
    QTimer* ping_timer = nullptr;
    QTimer* idle_timer = nullptr;
    bool pin_enabled = false;
    ActivityFilter* activity = nullptr;

    // The frame's buttons, reachable for tests and the commands that use them.
    QPushButton* refresh_button = nullptr;
    QPushButton* lock_button = nullptr;
    QPushButton* menu_button = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* connect_button = nullptr;
    QPushButton* disconnect_button = nullptr;
    QPushButton* fullscreen_button = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Stops the sweep as the window goes, and leaves one that does not stop in time to end alone.
    void release_health_sweep();

    void build_ui();
    QWidget* build_header();
    QWidget* build_sidebar();
    QWidget* build_content();

    // Saves the list the load repaired, at once, and says so in the status bar.
    void save_renewed_ids();

    // A profile file that existed but could not be read; moved aside before the first save.
    QString damaged_profile_file;
    // Profiles whose repeated or empty id the load replaced.
    int renewed_profile_ids = 0;
};
