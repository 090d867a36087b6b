#pragma once

#include "profiles/connection.h"
#include "sessions/credential_prompt.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QPoint;
class QTabWidget;
class QWidget;
class ProfileSelection;
class ProfileStore;
class SessionView;

// The open sessions, one tab each beside the Welcome tab, and the connect flow that opens them:
// the host-key check, the credentials, the last-used stamp, and the state texts the views report.
// A profile may have several sessions (Duplicate session); each is a session of its own.
class SessionTabs : public QObject {
    Q_OBJECT
public:
    // One open session.
    struct Session {
        SessionView* view = nullptr;
        // 2 and up for a further session of a profile, shown after its name; 0 for the first.
        int number = 0;
        // Orders the sessions by when they were opened.
        quint64 opened = 0;
    };

    // The tab widget is made as a child of window, which also parents every prompt.
    SessionTabs(ProfileStore& store, const ProfileSelection& selection, QWidget* window);

    void connect_selected();
    // Opens a session of a profile that is kept in no list, made by quick connect; false when
    // the connect stopped (a host key or the credentials refused).
    bool connect_quick(const ConnectionPtr& profile);
    // A second session to the same server, in a tab of its own.
    void duplicate(SessionView* view);
    // Starts an ended session again, through the host-key check and the credentials as a new
    // connect does.
    void reconnect(SessionView* view);
    void disconnect_current();
    void close_tab(int index);
    void close_other_tabs(int index);
    void close_tabs_to_the_right(int index);
    void tab_changed(int index);
    // The next tab (step 1) or the previous one (step -1), round from the last to the first.
    void step_tab(int step);
    void session_state(SessionView* view, const QString& text);
    SessionView* current_session() const;
    // The most recently opened session of a profile, or null.
    SessionView* session_of(const QString& profile_id) const;
    // The tab's text without the live marker: the name of the view's profile, numbered for a
    // further session of it.
    QString title_of(const SessionView* view) const;
    // True for a session whose profile is in no list (quick connect), which can be saved.
    bool is_quick(const SessionView* view) const;
    // Closes the sessions of a profile that goes away, without asking.
    void close_session_of(const ConnectionPtr& profile);
    // Before the window closes: asks once when sessions are live, and disconnects every one
    // unless the user declines; false when the window must stay.
    bool disconnect_all_for_exit();
    // The context menu of the tab at index; null for the Welcome tab.
    std::unique_ptr<QMenu> tab_menu(int index);

    CredentialPrompt& credential_prompt() { return prompt_; }
    QTabWidget* tabs() const { return tabs_; }
    // The open sessions, by a key of each session's own.
    const QHash<QString, Session>& sessions() const { return sessions_; }

signals:
    // A state text or another light outcome for the status bar.
    void status_message(const QString& text);
    // The current session asked, by its own key, to be shown alone or back in the window.
    void full_screen_toggle_requested();
    // "Save as server…" on a quick-connect session: the editor is wanted, filled in from it.
    void save_as_server_requested(const ConnectionPtr& profile);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The host-key check and the credentials of a connect: the secret, or nothing to stop.
    std::optional<QString> secret_for_connect(const ConnectionPtr& c);
    void open_session(const ConnectionPtr& c, const QString& secret);
    // The number of one more session of the profile: 0 when it has none open, else the least
    // from 2 up that none of its sessions has.
    int next_number(const Connection& c) const;
    void watch(SessionView* view);
    void remove_session(SessionView* view);
    QString key_of(const SessionView* view) const;
    // Closes the session tabs at these indexes, asking once when any of them is live.
    void close_tabs(const QList<int>& indexes);
    void make_tab_shortcuts();
    void show_tab_menu(const QPoint& position);

    ProfileStore& store_;
    const ProfileSelection& selection_;
    QWidget* window_;
    CredentialPrompt prompt_;
    QTabWidget* tabs_;
    QWidget* welcome_;
    QHash<QString, Session> sessions_;
    quint64 opened_ = 0;
};
