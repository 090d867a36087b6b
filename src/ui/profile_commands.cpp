/*
 * Adds, edits, duplicates and deletes server profiles and forgets their saved passwords, each
 * acting on the profile that selected() returns from the sidebar. Every change to the list is
 * followed by save_connections_or_report and refresh_list, so the sidebar shows what was just
 * written. Add and edit also call refresh_health for the new or changed profile. server_menu
 * offers the same commands on a right click.
 */
#include "ui/main_window.h"

#include "app/constants.h"
#include "secrets/credential_store.h"
#include "sessions/session_view.h"
#include "ui/connection_dialog.h"
#include "ui/dialogs.h"

#include <QJsonDocument>
#include <QListWidget>
#include <QMenu>
#include <QStatusBar>
#include <QTabWidget>

namespace {

// The copy goes through the map form, as every other reader of profiles does.
Connection copy_of(const Connection& c)
{
    // The copy gets a fresh id so that it stands as a separate profile, a name suffix and no
    // last-used value; e.g. a profile named web becomes web copy.
    const QJsonObject map = QJsonDocument::fromJson(json_text::one_line(c.to_map())).object();
    Connection copy = Connection::from_dict(map);
    copy.id = new_profile_id();
    copy.name += " copy";
    copy.last_used.clear();
    return copy;
}

}  // namespace

void MainWindow::add_connection()
{
    ConnectionDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    connections.append(std::make_shared<Connection>(dialog.value()));
    save_connections_or_report();
    refresh_list();
    refresh_health();
}

void MainWindow::edit_selected()
{
    const ConnectionPtr current = selected();
    if (!current)
        return;
    ConnectionDialog dialog(this, *current);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The profile is looked up again by pointer after exec, rather than by an index taken earlier,
    // so the edited record lands at wherever the profile stands now.
    const int index = connections.indexOf(current);
    if (index < 0)
        return;  // the profile went away while the editor was open (a restore)
    connections[index] = std::make_shared<Connection>(dialog.value());
    save_connections_or_report();
    refresh_list();
    refresh_health();
}

void MainWindow::duplicate_selected()
{
    const ConnectionPtr current = selected();
    if (!current)
        return;
    connections.append(std::make_shared<Connection>(copy_of(*current)));
    save_connections_or_report();
    refresh_list();
}

void MainWindow::delete_selected()
{
    const ConnectionPtr current = selected();
    if (!current)
        return;
    const QString text = QString("Delete \u2018%1\u2019 and its saved credential?").arg(current->name);
    if (!dialogs::question(this, constants().APP_NAME, text))
        return;
    // An open session for the profile is shut down first: it leaves the sessions map and its tab,
    // and deleteLater destroys the view once control is back in the event loop.
    if (SessionView* view = sessions.value(current->id)) {
        const int index = tabs->indexOf(view);
        view->disconnect_session();
        sessions.remove(current->id);
        if (index >= 0)
            tabs->removeTab(index);
        view->deleteLater();
    }
    // A password that cannot be removed only brings a warning; the profile still leaves the list,
    // its health entry and the saved file.
    const SecretRemoval removal = delete_password(*current);
    if (!removal.failure.isEmpty())
        warn_secret_kept(removal.failure);
    connections.removeAll(current);
    health.remove(current->id);
    save_connections_or_report();
    refresh_list();
}

void MainWindow::forget_password()
{
    const ConnectionPtr current = selected();
    if (!current)
        return;
    const SecretRemoval removal = delete_password(*current);
    if (!removal.failure.isEmpty())
        warn_secret_kept(removal.failure);
    else
        statusBar()->showMessage(removal.removed ? "Saved password removed" : "No saved password found");
    refresh_list();
}

void MainWindow::warn_secret_kept(const QString& failure)
{
    dialogs::warning(this, constants().APP_NAME, "Could not remove the saved password:\n" + failure);
}

void MainWindow::server_menu(const QPoint& position)
{
    // A right click selects the row under the pointer, so the menu acts on that row; a click on
    // empty space keeps the earlier selection, and with none no menu appears.
    if (QListWidgetItem* item = list->itemAt(position))
        list->setCurrentItem(item);
    if (!selected())
        return;
    QMenu menu(this);
    menu.addAction("Connect", this, &MainWindow::connect_selected);
    menu.addAction("Edit", this, &MainWindow::edit_selected);
    menu.addAction("Duplicate", this, &MainWindow::duplicate_selected);
    menu.addAction("Forget saved password", this, &MainWindow::forget_password);
    menu.addSeparator();
    menu.addAction("Delete", this, &MainWindow::delete_selected);
    menu.exec(list->mapToGlobal(position));
}
