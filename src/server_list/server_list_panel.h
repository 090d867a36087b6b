#pragma once

#include "profiles/health.h"
#include "profiles/profile_file.h"
#include "widgets/profile_selection.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class QComboBox;
class QLineEdit;
class QListView;
class QModelIndex;
class QTimer;
class ProfileStore;
class SectionCache;
class ServerListModel;
class ServerRowDelegate;

// The grouped, searchable, sortable server list: its search field, sort choice and list view,
// the sections the user collapsed, and the rebuild that shows the store's profiles with their
// health. The frame places the widgets; the panel keeps them up to date.
class ServerListPanel : public QObject, public ProfileSelection {
    Q_OBJECT
public:
    // The widgets are made as children of parent; health is the health monitor's map, read at
    // every rebuild and whenever a row is painted.
    ServerListPanel(const ProfileStore& store, const HealthMap& health, QWidget* parent);
    ~ServerListPanel() override;

    void refresh_list();
    // Rebuilds the list once, at the end of this turn of the event loop, however often asked.
    void request_list_refresh();
    ConnectionList ordered(const ConnectionList& profiles) const;
    // A double-click: a heading opens or closes its section; a server row asks to connect.
    void activate_item(const QModelIndex& index);

    ConnectionPtr selected() const override;
    void select_at(const QPoint& position) override;
    QPoint global_position(const QPoint& position) const override;

    QLineEdit* search() const { return search_; }
    QComboBox* sort() const { return sort_; }
    QListView* list() const { return list_; }
    const ServerListModel& model() const { return *model_; }
    const ServerRowDelegate& delegate() const { return *delegate_; }
    const QSet<QString>& collapsed() const { return collapsed_; }
    // True while a rebuild waits for the end of this turn of the event loop.
    bool refresh_pending() const;

signals:
    // A server row was double-clicked.
    void connect_requested();
    // The list's context menu was asked for at a point of its viewport.
    void menu_requested(const QPoint& position);
    // The header's count of ports online and servers, after every rebuild.
    void summary_changed(const QString& text);

private:
    const ProfileStore& store_;
    const HealthMap& health_;
    QLineEdit* search_;
    QComboBox* sort_;
    QListView* list_;
    QSet<QString> collapsed_;
    ServerListModel* model_;
    ServerRowDelegate* delegate_;
    std::unique_ptr<SectionCache> sections_;
    QTimer* refresh_timer_;
    QTimer* search_preparation_;
};
