#pragma once

#include "profiles/profile_source.h"

#include <QObject>
#include <QString>

class QPoint;
class QWidget;
class ProfileSelection;
class ProfileStore;

// The commands that change the server list: add, edit, duplicate and delete a profile, forget
// its saved password, and the server row's context menu that offers them. While the list is
// read-only they refuse with the reason, and an edit that met a colleague's change asks how to
// go on.
class ProfileCommands : public QObject {
    Q_OBJECT
public:
    // Dialogs and message boxes are parented to window.
    ProfileCommands(ProfileStore& store, ProfileSelection& selection, QWidget* window);

    void add_connection();
    void edit_selected();
    void duplicate_selected();
    void delete_selected();
    void forget_password();
    // Trust decisions the user can undo: after a question, the stored host key (SSH) or
    // certificate (Remote Desktop) of the server goes, and its next connection asks again.
    void forget_host_key();
    void forget_certificate();
    // The editor, filled in from a profile kept in no list (a quick connect); on Save the
    // profile joins the list under the same id, so its open session counts as the saved one's.
    void save_as_server(const Connection& profile);
    // The context menu of the row at a point of the list's viewport.
    void server_menu(const QPoint& position);
    // Tells the user that a saved secret could not be removed and still works.
    void warn_secret_kept(const QString& failure);
    // Shows what a colleague changed next to the user's edit and goes on as the user chooses.
    void resolve_conflict(const ProfileConflict& conflict);

signals:
    // The list shows something else now: profiles, their names or their saved secrets.
    void list_changed();
    // A host or port may have changed: the health results are worth taking again.
    void hosts_changed();
    // A profile is about to go: its open session closes and its health is forgotten.
    void removing(const ConnectionPtr& profile);
    // Connect was picked in the context menu.
    void connect_requested();
    // A light outcome for the status bar.
    void status_message(const QString& text);

private:
    // True, after telling the user why, when the list cannot be changed now.
    bool refused() const;
    // Saves the user's version over what the conflict found (putting a deleted one back).
    void overwrite(const ProfileConflict& conflict, const Connection& mine);
    template <typename Store>
    void forget_trust(const QString& thing, const QString& path, const QString& entry);

    ProfileStore& store_;
    ProfileSelection& selection_;
    QWidget* window_;
};
