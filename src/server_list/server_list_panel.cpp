#include "server_list/server_list_panel.h"

#include "profiles/profile_store.h"
#include "server_list/section_cache.h"
#include "server_list/server_list_model.h"
#include "server_list/server_list_order.h"
#include "server_list/server_row_delegate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QTimer>

namespace {

// About 3 ms of work on this machine.
constexpr size_t SEARCH_TEXTS_PER_TURN = 4000;

}  // namespace

ServerListPanel::ServerListPanel(const ProfileStore& store, const HealthMap& health, QWidget* parent)
    : QObject(parent), store_(store), health_(health), search_(new QLineEdit(parent)),
      sort_(new QComboBox(parent)), list_(new QListView(parent)), model_(new ServerListModel(this)),
      delegate_(new ServerRowDelegate(health, this)), sections_(std::make_unique<SectionCache>()),
      refresh_timer_(new QTimer(this)), search_preparation_(new QTimer(this))
{
    search_->setPlaceholderText("Search name, IP, group, notes…");
    sort_->addItems({"Favorites + name", "Name", "Latency", "Recently used"});
    // The theme styles the list by this name; combo box pop-ups are list views too.
    list_->setObjectName("serverList");
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    refresh_timer_->setSingleShot(true);
    refresh_timer_->setInterval(0);
    connect(refresh_timer_, &QTimer::timeout, this, &ServerListPanel::refresh_list);
    // The texts a search looks in are made a slice per turn of the event loop once the list
    // shows, so that neither the first paint nor the first keystroke waits for 50,000 of them.
    search_preparation_->setInterval(0);
    connect(search_preparation_, &QTimer::timeout, this, [this] {
        if (!sections_->prepare_search(SEARCH_TEXTS_PER_TURN))
            search_preparation_->stop();
    });
    // A keystroke only asks for a rebuild, which comes once the events already waiting are
    // handled: keys typed while a large list was being rebuilt reach the field first, and only
    // the newest text is searched for.
    connect(search_, &QLineEdit::textChanged, this, &ServerListPanel::request_list_refresh);
    connect(sort_, &QComboBox::currentTextChanged, this, [this] { refresh_list(); });
    connect(list_, &QListView::customContextMenuRequested, this, &ServerListPanel::menu_requested);
    connect(list_, &QListView::doubleClicked, this, &ServerListPanel::activate_item);
}

ServerListPanel::~ServerListPanel() = default;

void ServerListPanel::refresh_list()
{
    refresh_timer_->stop();
    delegate_->read_secrets_again();

    const ConnectionPtr current = selected();
    const auto order = [this](const ConnectionList& profiles, const std::vector<int>& places,
                              const std::vector<QString>& lower_names) {
        return sort_order(profiles, places, sort_->currentText(), health_, &lower_names);
    };
    const ConnectionList& profiles = store_.connections();
    const std::vector<SectionPlaces>& sections = sections_->sections(
        profiles, search_needle(search_->text()), sort_->currentText(), order);
    const int scrolled = list_->verticalScrollBar()->value();
    if (model_->show(profiles, sections, collapsed_)) {
        // The view lays out a new set of rows lazily; the scroll position needs the new range.
        list_->doItemsLayout();
        const int current_row = current ? model_->row_of(current->id) : -1;
        if (current_row >= 0)
            list_->setCurrentIndex(model_->index(current_row));
        else
            list_->selectionModel()->clear();
        list_->verticalScrollBar()->setValue(scrolled);
    } else {
        // The same rows: only their health or records changed, read at paint time. A heading
        // does not stay current across a rebuild, nor a row that now shows another profile.
        const ConnectionPtr now = selected();
        if (!current || !now || now->id != current->id)
            list_->selectionModel()->clear();
        list_->viewport()->update();
    }

    if (!search_preparation_->isActive())
        search_preparation_->start();

    int online = 0;
    for (const Health& result : health_)
        online += result.port_open ? 1 : 0;
    // A list still loading is not a list of no servers.
    emit summary_changed(store_.loading() ? store_.read_only_reason()
                                          : summary_text(online, int(store_.connections().size())));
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
    const ConnectionPtr* profile = model_->profile_at(list_->currentIndex().row());
    return profile ? *profile : nullptr;
}

void ServerListPanel::select_at(const QPoint& position)
{
    const QModelIndex index = list_->indexAt(position);
    if (index.isValid())
        list_->setCurrentIndex(index);
}

QPoint ServerListPanel::global_position(const QPoint& position) const
{
    return list_->mapToGlobal(position);
}

void ServerListPanel::activate_item(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (!model_->is_heading(index.row())) {
        emit connect_requested();
        return;
    }
    const QString section = index.data(ServerListModel::SECTION_KEY_ROLE).toString();
    if (collapsed_.contains(section))
        collapsed_.remove(section);
    else
        collapsed_.insert(section);
    refresh_list();
}
