/*
 * Rebuilds the sidebar from the profiles, using the cached sections filtered by the search box and
 * ordered by the sort box. Each section is a heading row followed by its profiles, unless it is
 * collapsed. selected() reads a row's profile from Qt::UserRole, and activate_item treats a row
 * with a value in UserRole + 1 as a heading. request_list_refresh folds many requests into one
 * zero-delay timer run.
 */
#include "ui/main_window.h"

#include "ui/section_cache.h"
#include "ui/server_list_items.h"
#include "ui/server_list_order.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

void MainWindow::refresh_list()
{
    // The helpers are made on first use; a single-shot timer with zero interval turns many
    // requests in one event-loop pass into one rebuild.
    if (!list_items) {
        list_items = new ServerListItems(list);
        list_sections_cache = std::make_shared<SectionCache>();
        list_refresh_timer = new QTimer(this);
        list_refresh_timer->setSingleShot(true);
        list_refresh_timer->setInterval(0);
        connect(list_refresh_timer, &QTimer::timeout, this, &MainWindow::refresh_list);
    }
    // A direct rebuild cancels a pending deferred one, which would only repeat it.
    list_refresh_timer->stop();

    const ConnectionPtr current = selected();
    ListEntries entries;
    int current_row = -1;
    const auto order = [this](const ConnectionList& profiles) { return ordered(profiles); };
    for (const Section& section : list_sections_cache->sections(
             connections, search_needle(search->text()), sort->currentText(), order)) {
        const QString key = section_key(section.group, section.protocol);
        const bool closed = collapsed.contains(key);
        entries.push_back({nullptr, std::nullopt, key,
                           heading_text(section.group, section.protocol,
                                        int(section.profiles.size()), closed)});
        if (closed)
            continue;
        for (const ConnectionPtr& profile : section.profiles) {
            // current_row is the index this entry will have once it is pushed, so the selection
            // follows the profile id across rebuilds; it stays -1 when that profile is collapsed
            // or filtered out.
            if (current && profile->id == current->id)
                current_row = int(entries.size());
            const auto found = health.constFind(profile->id);
            entries.push_back({profile,
                               found == health.constEnd() ? std::nullopt : std::optional(*found),
                               QString(), QString()});
        }
    }
    list_items->show(std::move(entries), current_row);

    // The summary counts health results with an open port against all profiles, shown or not; e.g.
    // 3 open out of 10 profiles gives summary_text(3, 10).
    int online = 0;
    for (const Health& result : health)
        online += result.port_open ? 1 : 0;
    summary->setText(summary_text(online, int(connections.size())));
}

void MainWindow::request_list_refresh()
{
    // Until the first rebuild there is no timer, so the first request rebuilds at once.
    if (!list_refresh_timer)
        refresh_list();
    else if (!list_refresh_timer->isActive())
        list_refresh_timer->start();
}

ConnectionList MainWindow::ordered(const ConnectionList& profiles) const
{
    return sort_profiles(profiles, sort->currentText(), health);
}

ConnectionPtr MainWindow::selected() const
{
    const QListWidgetItem* item = list ? list->currentItem() : nullptr;
    if (!item)
        return nullptr;
    return item->data(Qt::UserRole).value<ConnectionPtr>();
}

void MainWindow::activate_item(QListWidgetItem* item)
{
    if (!item)
        return;
    const QVariant key = item->data(Qt::UserRole + 1);
    if (!key.isValid()) {
        connect_selected();
        return;
    }
    const QString section = key.toString();
    // Activating a heading toggles its section between collapsed and open; activating a profile
    // row connects to it.
    if (collapsed.contains(section))
        collapsed.remove(section);
    else
        collapsed.insert(section);
    refresh_list();
}
