#pragma once

#include <QMainWindow>

class QLabel;
class QPushButton;
class AppLock;
class BackupCommands;
class FullScreen;
class HealthMonitor;
class ImportCommands;
class ProfileCommands;
class OfflineBar;
class ProfileStore;
class QuickConnect;
class ServerListPanel;
class SessionTabs;
class SharedListCommands;

// The main window: the frame (header, server list sidebar, session tabs, status bar, menus and
// shortcuts) around one object per subsystem, which it owns and wires together with signals.
// It keeps no state of theirs.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // How the profile file is read at start: before the window is built, or on a thread while
    // the window paints, the list read-only until it has arrived.
    enum class ProfileLoading { at_once, in_background };

    explicit MainWindow(ProfileLoading loading = ProfileLoading::at_once);
    ~MainWindow() override;

    void toggle_fullscreen();
    void app_menu();
    void open_preferences();
    // Another start of the program asked for this window: it comes forward, or, while locked,
    // the PIN prompt does.
    void come_to_front();
    // Says in a bar at the top when saved passwords exist that cannot be read now (their keyring
    // does not answer), so that prompts for them do not look as if none were saved; hides the
    // bar when they can be read.
    void check_saved_secrets();
    // The bar of check_saved_secrets.
    QLabel* secrets_bar() const { return secrets_bar_; }

    ProfileStore& store() const { return *store_; }
    ServerListPanel& server_list() const { return *server_list_; }
    ProfileCommands& profile_commands() const { return *profile_commands_; }
    SessionTabs& session_tabs() const { return *session_tabs_; }
    HealthMonitor& health_monitor() const { return *health_monitor_; }
    AppLock& app_lock() const { return *app_lock_; }
    BackupCommands& backup_commands() const { return *backup_commands_; }
    ImportCommands& import_commands() const { return *import_commands_; }
    QuickConnect& quick_connect() const { return *quick_connect_; }
    FullScreen& full_screen() const { return *full_screen_; }
    SharedListCommands& shared_list_commands() const { return *shared_list_commands_; }
    OfflineBar& offline_bar() const { return *offline_bar_; }
    QPushButton& add_button() const { return *add_button_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    QWidget* build_header();
    QWidget* build_sidebar();
    QWidget* build_content();
    void wire_subsystems();
    void show_status(const QString& text);
    // Shows the list as its source stands: the offline bar, the add button that a read-only
    // list disables with the reason as its tooltip, and a list still loading in the status bar.
    void source_state_changed();
    // The source put a new list in place: old health results belong to other profiles.
    void list_replaced();

    ProfileStore* store_;
    HealthMonitor* health_monitor_;
    ServerListPanel* server_list_;
    ProfileCommands* profile_commands_;
    SessionTabs* session_tabs_;
    BackupCommands* backup_commands_;
    ImportCommands* import_commands_;
    QuickConnect* quick_connect_;
    FullScreen* full_screen_ = nullptr;
    SharedListCommands* shared_list_commands_;
    OfflineBar* offline_bar_ = nullptr;
    QPushButton* add_button_ = nullptr;
    AppLock* app_lock_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* secrets_bar_ = nullptr;
    QPushButton* menu_button_ = nullptr;
    // The status bar says that the list is loading; it says Ready once it has arrived.
    bool showing_loading_ = false;
};
