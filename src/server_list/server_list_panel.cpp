#include "server_list/server_list_panel.h"

#include "profiles/profile_store.h"
#include "server_list/section_cache.h"
#include "server_list/server_list_items.h"
#include "server_list/server_list_order.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>

ServerListPanel::ServerListPanel(const ProfileStore& store, const HealthMap& health, QWidget* parent)
    : QObject(parent), store_(store), health_(health), search_(new QLineEdit(parent)),
      sort_(new QComboBox(parent)), list_(new QListWidget(parent)), items_(new ServerListItems(list_)),
      sections_(std::make_unique<SectionCache>()), refresh_timer_(new QTimer(this))
{
    search_->setPlaceholderText("Search name, IP, group, notes…");
    sort_->addItems({"Favorites + name", "Name", "Latency", "Recently used"});
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(0);
    connect(refresh_timer_, &QTimer::timeout, this, &ServerListPanel::refresh_list);
    // A keystroke only asks for a rebuild, which comes once the events already waiting are
    // handled: keys typed while a large list was being rebuilt reach the field first, and only
    // the newest text is searched for.
    connect(search_, &QLineEdit::textChanged, this, &ServerListPanel::request_list_refresh);
    connect(sort_, &QComboBox::currentTextChanged, this, [this] { refresh_list(); });
    connect(list_, &QListWidget::customContextMenuRequested, this, &ServerListPanel::menu_requested);
    connect(list_, &QListWidget::itemDoubleClicked, this, &ServerListPanel::activate_item);
}

ServerListPanel::~ServerListPanel() = default;

void ServerListPanel::refresh_list()
{
    refresh_timer_->stop();

    const ConnectionPtr current = selected();
    ListEntries entries;
    int current_row = -1;
    const auto order = [this](const ConnectionList& profiles) { return ordered(profiles); };
    const std::vector<Section>& sections = sections_->sections(
        store_.connections(), search_needle(search_->text()), sort_->currentText(), order);
    size_t rows = sections.size();
    for (const Section& section : sections)
        rows += size_t(section.profiles.size());
    entries.reserve(rows);
    for (const Section& section : sections) {
        const QString key = section_key(section.group, section.protocol);
        const bool closed = collapsed_.contains(key);
        entries.push_back({nullptr, std::nullopt, key,
                           heading_text(section.group, section.protocol,
                                        int(section.profiles.size()), closed)});
        if (closed)
            continue;
        for (const ConnectionPtr& profile : section.profiles) {
            if (current && profile->id == current->id)
                current_row = int(entries.size());
            const auto found = health_.constFind(profile->id);
            entries.push_back({profile,
                               found == health_.constEnd() ? std::nullopt : std::optional(*found),
                               QString(), QString()});
        }
    }
    items_->show(std::move(entries), current_row);

    int online = 0;
    for (const Health& result : health_)
        online += result.port_open ? 1 : 0;
    emit summary_changed(summary_text(online, int(store_.connections().size())));
}

void ServerListPanel::request_list_refresh()
{
    if (!refresh_timer_->isActive())
        refresh_timer_->start();
}

bool ServerListPanel::refresh_pending() const { return refresh_timer_->isActive(); }

ConnectionList ServerListPanel::ordered(const ConnectionList& profiles) const
{
    return sort_profiles(profiles, sort_->currentText(), health_);
}

ConnectionPtr ServerListPanel::selected() const
{
    const QListWidgetItem* item = list_->currentItem();
    if (!item)
        return nullptr;
    return item->data(Qt::UserRole).value<ConnectionPtr>();
}

void ServerListPanel::select_at(const QPoint& position)
{
    if (QListWidgetItem* item = list_->itemAt(position))
        list_->setCurrentItem(item);
}

QPoint ServerListPanel::global_position(const QPoint& position) const
{
    return list_->mapToGlobal(position);
}

void ServerListPanel::activate_item(QListWidgetItem* item)
{
    if (!item)
        return;
    const QVariant key = item->data(Qt::UserRole + 1);
    if (!key.isValid()) {
        emit connect_requested();
        return;
    }
    const QString section = key.toString();
    if (collapsed_.contains(section))
        collapsed_.remove(section);
    else
        collapsed_.insert(section);
    refresh_list();
}
