/*
 * Runs the user's commands on the server list. Each command opens its dialog, hands the result to
 * ProfileStore and emits list_changed or hosts_changed so the views refresh. Changing commands
 * first call refused(), which shows the store's read-only reason. Conflicts the store signals
 * reach resolve_conflict, which lets the user keep the other version, overwrite it, or edit again.
 * forget_trust removes a stored host key or certificate, reading the file once before the
 * confirmation and once after it.
 */
#include "editing/profile_commands.h"

#include "common/constants.h"
#include "common/failure.h"
#include "editing/profile_conflict.h"
#include "profiles/profile_store.h"
#include "rdp/rdp_known_certificates.h"
#include "secrets/credential_store.h"
#include "ssh/known_hosts.h"
#include "widgets/connection_dialog.h"
#include "widgets/dialogs.h"
#include "widgets/profile_selection.h"

#include <QAction>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMenu>

namespace {

// The copy goes through the map form, as every other reader of profiles does.
Connection copy_of(const Connection& c)
{
    const QJsonObject map = QJsonDocument::fromJson(json_text::one_line(c.to_map())).object();
    // Rebuilding from the map gives the copy the same field handling as a loaded profile; a fresh
    // id makes it a separate profile, "Web" becomes "Web copy", and last_used is cleared.
    Connection copy = Connection::from_dict(map);
    copy.id = new_profile_id();
    copy.name += " copy";
    copy.last_used.clear();
    return copy;
}

}  // namespace

ProfileCommands::ProfileCommands(ProfileStore& store, ProfileSelection& selection, QWidget* window)
    : QObject(window), store_(store), selection_(selection), window_(window)
{
    // A conflict the store reports while saving is answered here with a choice for the user.
    connect(&store_, &ProfileStore::conflict, this, &ProfileCommands::resolve_conflict);
}

bool ProfileCommands::refused() const
{
    const QString reason = store_.read_only_reason();
    if (reason.isEmpty())
        return false;
    dialogs::information(window_, constants().APP_NAME, reason);
    return true;
}

void ProfileCommands::add_connection()
{
    if (refused())
        return;
    ConnectionDialog dialog(window_, std::nullopt, store_.connections());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // A failed add stops here only when the store has turned read-only; any other failure still
    // refreshes the list.
    if (!store_.add_profiles({std::make_shared<Connection>(dialog.value())}) && refused())
        return;
    emit list_changed();
    emit hosts_changed();
}

void ProfileCommands::save_as_server(const Connection& profile)
{
    if (refused())
        return;
    ConnectionDialog dialog(window_, profile);
    dialog.setWindowTitle("Save as server");
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!store_.add_profiles({std::make_shared<Connection>(dialog.value())}) && refused())
        return;
    emit list_changed();
    emit hosts_changed();
}

void ProfileCommands::edit_selected()
{
    const ConnectionPtr current = selection_.selected();
    if (!current || refused())
        return;
    // Taken before the dialog opens, so update_profile can tell whether the profile changed while
    // the user was editing.
    const qint64 opened_at = store_.revision_of(current->id);
    ConnectionDialog dialog(window_, *current, store_.connections());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Not saved also when the profile went away (a restore) or met a colleague's change, which
    // is resolved apart.
    const ConnectionPtr edited = std::make_shared<Connection>(dialog.value());
    const bool saved = store_.update_profile(current, edited, opened_at);
    if (!saved && refused())
        return;
    // The desktop keyring shows each saved secret by its profile's name and host.
    if (saved && (edited->name != current->name || edited->host != current->host)
        && !relabel_saved_secrets(*edited))
        emit status_message("The saved password keeps its earlier name in the desktop keyring");
    emit list_changed();
    emit hosts_changed();
}

void ProfileCommands::resolve_conflict(const ProfileConflict& conflict)
{
    // Emitted before any question, so the list is refreshed even when the user's answer changes
    // nothing.
    emit list_changed();
    // theirs is null when the profile was deleted, so no comparison is made and the user is always
    // asked.
    if (conflict.theirs && profile_row::same_shared_fields(*conflict.theirs, *conflict.mine))
        return;  // they made the very same change
    const QString choice = dialogs::choose(window_, constants().APP_NAME, profile_conflict::text(conflict),
                                           {profile_conflict::KEEP_THEIRS, profile_conflict::OVERWRITE,
                                            profile_conflict::BACK_TO_EDITING},
                                           profile_conflict::table(conflict));
    // Keeping theirs, or closing the question, saves nothing and leaves their version in place.
    if (choice == profile_conflict::OVERWRITE) {
        overwrite(conflict, *conflict.mine);
    } else if (choice == profile_conflict::BACK_TO_EDITING) {
        ConnectionDialog dialog(window_, profile_conflict::editing_start(conflict), store_.connections());
        // Cancelling this second edit drops the user's changes.
        if (dialog.exec() == QDialog::Accepted)
            overwrite(conflict, dialog.value());
    }
}

void ProfileCommands::overwrite(const ProfileConflict& conflict, const Connection& mine)
{
    const ConnectionPtr now = std::make_shared<Connection>(mine);
    // The stamp's revision checks the overwrite against the version just shown, so a further
    // change raises a new conflict; with no theirs, the profile is added back.
    const bool saved = conflict.theirs ? store_.update_profile(conflict.theirs, now, conflict.stamp.revision)
                                       : store_.add_profiles({now});
    if (!saved && !store_.read_only_reason().isEmpty())
        refused();
    emit list_changed();
    emit hosts_changed();
}

void ProfileCommands::duplicate_selected()
{
    const ConnectionPtr current = selection_.selected();
    if (!current || refused())
        return;
    // The add's result is not checked, and hosts_changed is not emitted, because the copy keeps
    // the original's host and port.
    store_.add_profiles({std::make_shared<Connection>(copy_of(*current))});
    emit list_changed();
}

void ProfileCommands::delete_selected()
{
    const ConnectionPtr current = selection_.selected();
    if (!current || refused())
        return;
    const QString text = QString("Delete \u2018%1\u2019 and its saved credential?").arg(current->name);
    if (!dialogs::question(window_, constants().APP_NAME, text))
        return;
    // Emitted before the secret and the profile go, so receivers still find the profile in the
    // store.
    emit removing(current);
    // The secret goes first; if it cannot be removed the user is warned, but the profile is still
    // deleted.
    const SecretRemoval removal = delete_password(*current);
    if (!removal.failure.isEmpty())
        warn_secret_kept(removal.failure);
    store_.delete_profile(current);
    emit list_changed();
}

void ProfileCommands::forget_password()
{
    const ConnectionPtr current = selection_.selected();
    // No read-only check here, unlike the commands that change profiles.
    if (!current)
        return;
    const SecretRemoval removal = delete_password(*current);
    if (!removal.failure.isEmpty())
        warn_secret_kept(removal.failure);
    else
        emit status_message(removal.removed ? "Saved password removed" : "No saved password found");
    // Emitted in every case, because the list shows which profiles have saved secrets.
    emit list_changed();
}

void ProfileCommands::forget_host_key()
{
    if (const ConnectionPtr current = selection_.selected())
        forget_trust<KnownHosts>("host key", known_hosts_path(), known_hosts_entry_name(current->host, current->port));
}

void ProfileCommands::forget_certificate()
{
    if (const ConnectionPtr current = selection_.selected())
        forget_trust<RdpKnownCertificates>("certificate", rdp_certificates_path(),
                                           rdp_certificate_entry_name(current->host, current->port));
}

template <typename Store>
void ProfileCommands::forget_trust(const QString& thing, const QString& path, const QString& entry)
{
    // A missing file loads as an empty store, so forget finds nothing and no question is asked.
    const auto load = [&path] { return QFileInfo::exists(path) ? Store::load(path) : Store(); };
    try {
        // This first load only counts matches; nothing is saved from it.
        if (load().forget(entry) == 0) {
            emit status_message(QString("No stored %1 found").arg(thing));
            return;
        }
        if (!dialogs::question(window_, constants().APP_NAME,
                               QString("Forget the stored %1 of %2?\n\nThe next connection will ask again whether "
                                       "to trust this server.")
                                   .arg(thing, entry)))
            return;
        // Read again: the file is the one a connect answered meanwhile may have written.
        Store store = load();
        store.forget(entry);
        // The file is saved only after the user confirms.
        store.save(path);
        emit status_message(QString("Stored %1 forgotten").arg(thing));
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME,
                          QString("Could not forget the stored %1:\n").arg(thing) + failure.text());
    }
}

void ProfileCommands::warn_secret_kept(const QString& failure)
{
    dialogs::warning(window_, constants().APP_NAME, "Could not remove the saved password:\n" + failure);
}

void ProfileCommands::server_menu(const QPoint& position)
{
    // Selecting the clicked row first makes every menu command act on that row.
    selection_.select_at(position);
    // A click on empty space opens no menu.
    if (!selection_.selected())
        return;
    QMenu menu(window_);
    const QString read_only = store_.read_only_reason();
    menu.setToolTipsVisible(true);
    menu.addAction("Connect", this, &ProfileCommands::connect_requested);
    QList<QAction*> changes;
    changes.append(menu.addAction("Edit", this, &ProfileCommands::edit_selected));
    changes.append(menu.addAction("Duplicate", this, &ProfileCommands::duplicate_selected));
    menu.addAction("Forget saved password", this, &ProfileCommands::forget_password);
    // Any protocol other than "SSH" gets the certificate entry.
    if (selection_.selected()->protocol == "SSH")
        menu.addAction("Forget stored host key", this, &ProfileCommands::forget_host_key);
    else
        menu.addAction("Forget stored certificate", this, &ProfileCommands::forget_certificate);
    menu.addSeparator();
    changes.append(menu.addAction("Delete", this, &ProfileCommands::delete_selected));
    // Only edit, duplicate and delete are disabled while read-only, with the reason as tooltip;
    // the forget actions stay enabled. When writable the tooltip is empty.
    for (QAction* change : changes) {
        change->setEnabled(read_only.isEmpty());
        change->setToolTip(read_only);
    }
    // The position is in viewport coordinates and is mapped to screen coordinates for the menu.
    menu.exec(selection_.global_position(position));
}
