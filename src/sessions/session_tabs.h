#pragma once

#include "profiles/connection.h"
#include "sessions/credential_prompt.h"

#include <QHash>
#include <QObject>
#include <QString>

class QTabWidget;
class QWidget;
class ProfileSelection;
class ProfileStore;
class SessionView;

// The open sessions, one tab each beside the Welcome tab, and the connect flow that opens them:
// the host-key check, the credentials, the last-used stamp, and the state texts the views report.
class SessionTabs : public QObject {
    Q_OBJECT
public:
    // The tab widget is made as a child of window, which also parents every prompt.
    SessionTabs(ProfileStore& store, const ProfileSelection& selection, QWidget* window);

    void connect_selected();
    // Starts an ended session again, through the host-key check and the credentials as a new
    // connect does.
    void reconnect(SessionView* view);
    void disconnect_current();
    void close_tab(int index);
    void tab_changed(int index);
    void session_state(const QString& id, const QString& text);
    SessionView* current_session() const;
    // Closes the session of a profile that goes away, without asking.
    void close_session_of(const ConnectionPtr& profile);
    // Before the window closes: asks once when sessions are live, and disconnects every one
    // unless the user declines; false when the window must stay.
    bool disconnect_all_for_exit();

    CredentialPrompt& credential_prompt() { return prompt_; }
    QTabWidget* tabs() const { return tabs_; }
    // The open session views, by profile id.
    const QHash<QString, SessionView*>& sessions() const { return sessions_; }

signals:
    // A state text or another light outcome for the status bar.
    void status_message(const QString& text);

private:
    // The host-key check and the credentials of a connect: the secret, or nothing to stop.
    std::optional<QString> secret_for_connect(const ConnectionPtr& c);
    void watch(SessionView* view);

    ProfileStore& store_;
    const ProfileSelection& selection_;
    QWidget* window_;
    CredentialPrompt prompt_;
    QTabWidget* tabs_;
    QHash<QString, SessionView*> sessions_;
};
