/*
 * Commands for choosing where the server list comes from and for moving profiles between this
 * computer's profile file and a shared list. At load the saved choice picks the source, falling
 * back to the local file when it has no database or cannot be opened; choose_source and switch_to
 * store a new choice and put its source in the store. Copying and saving act on the connections
 * the store holds at that moment.
 */
#include "shared_list/shared_list_commands.h"

#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/failure.h"
#include "profiles/profile_rules.h"
#include "profiles/profile_store.h"
#include "profiles/shared_list_source.h"
#include "shared_list/source_choice.h"
#include "shared_list/source_dialog.h"
#include "widgets/dialogs.h"

#include <QDir>
#include <QSet>

namespace {

// Example: 1 gives "1 server", 0 gives "0 servers".
QString servers_text(int count) { return QString("%1 %2").arg(count).arg(count == 1 ? "server" : "servers"); }

}  // namespace

SharedListCommands::SharedListCommands(ProfileStore& store, QWidget* window)
    : QObject(window), store_(store), window_(window)
{
}

void SharedListCommands::load_saved_source()
{
    const SourceChoice choice = SourceChoice::saved();
    if (!choice.database) {
        store_.load_connections();
        return;
    }
    try {
        store_.set_source(choice.make_source(choice.saved_password()));
    } catch (const Failure& failure) {
        // On failure the local file is loaded and the reason goes to the status bar instead of a
        // dialog.
        store_.load_connections();
        emit status_message("The shared server list could not be opened (" + failure.text()
                            + "); showing this computer's profile file");
    }
}

bool SharedListCommands::on_shared_list() const
{
    return qobject_cast<const SharedListSource*>(&store_.source()) != nullptr;
}

void SharedListCommands::choose_source()
{
    const SourceChoice current = SourceChoice::saved();
    SourceDialog dialog(window_, current, current.saved_password());
    if (dialog.exec() != QDialog::Accepted)
        return;
    switch_to(dialog.choice(), dialog.password());
}

void SharedListCommands::switch_to(const SourceChoice& choice, const QString& password)
{
    std::unique_ptr<ProfileSource> source;
    try {
        // keep runs before make_source; if either throws, the store keeps its current source.
        choice.keep(password);
        source = choice.make_source(password);
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME, "Could not switch the server list:\n" + failure.text());
        return;
    }
    store_.set_source(std::move(source));
    emit status_message(choice.description());
}

void SharedListCommands::copy_my_servers()
{
    // Does nothing unless the store reads from a shared list.
    if (!on_shared_list())
        return;
    const QString read_only = store_.read_only_reason();
    if (!read_only.isEmpty()) {
        dialogs::information(window_, constants().APP_NAME, read_only);
        return;
    }
    // The local profile file is read directly, since the store now holds the shared list.
    const ConnectionList mine = load_profile_file(constants().CONNECTIONS_FILE, constants().OLD_DATA).connections;
    // A profile keeps its id, and so its saved secrets; one the shared list has already is
    // present whatever its fields are now.
    QSet<QString> shared_ids;
    for (const ConnectionPtr& profile : store_.connections())
        shared_ids.insert(profile->id);
    std::vector<Connection> candidates;
    int same_id = 0;
    // Example: shared ids {a, b} and local profiles a, c, d give same_id 1 and candidates c and d;
    // plan_import may skip more of them as already present.
    for (const ConnectionPtr& profile : mine) {
        if (shared_ids.contains(profile->id))
            ++same_id;
        else
            candidates.push_back(*profile);
    }
    const ImportPlan plan = plan_import(store_.connections(), candidates);
    const int count = int(plan.to_add.size());
    // The skipped count adds the profiles plan_import found present to those skipped by id.
    const QString present = QString("Skipped as already present: %1").arg(plan.already_present + same_id);
    if (count == 0) {
        dialogs::information(window_, constants().APP_NAME,
                             "None of this computer's servers is missing from the shared list.\n\n" + present);
        return;
    }
    if (!dialogs::question(window_, constants().APP_NAME,
                           QString("Copy %1 to the shared list?\n\n").arg(servers_text(count)) + present))
        return;
    ConnectionList added;
    for (const Connection& profile : plan.to_add)
        added.append(std::make_shared<Connection>(profile));
    // The status message is sent only when add_profiles reports success.
    if (store_.add_profiles(added))
        emit status_message("Copied " + servers_text(count) + " to the shared list");
}

void SharedListCommands::save_shared_list_to_file()
{
    const QString path = dialogs::save_file(window_, "Save the shared list to a file", "servers.json",
                                            "Server profiles (*.json)");
    if (path.isEmpty())
        return;
    // Whatever the store holds now is written, under the name and place the user picked.
    const ConnectionList& profiles = store_.connections();
    try {
        // The user's own file, where they chose, like an exported backup.
        write_file_atomically(path, profile_file_bytes(profiles), FileAccess::USER_DEFAULT);
    } catch (const Failure& failure) {
        dialogs::critical(window_, constants().APP_NAME, "Could not save the list:\n" + failure.text());
        return;
    }
    emit status_message(QString("Saved %1 to %2").arg(servers_text(profiles.size()), QDir::toNativeSeparators(path)));
}
