#pragma once

#include "profiles/health.h"

#include <QHash>
#include <QString>
#include <QStyledItemDelegate>

#include <array>
#include <memory>

class ServerRow;

// Paints the server list's rows: a heading as the list's own item text, a profile as a server
// row widget drawn over the item's background. The widget is one kept off screen per health
// colour and filled with the row's profile, health and saved-secret mark at paint time, so that
// only the rows in sight cost anything and a health result needs only a repaint.
class ServerRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ServerRowDelegate(const HealthMap& health, QObject* parent);
    ~ServerRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The widget filled and laid out as the profile row at index is painted at that size;
    // none for a heading.
    ServerRow* row_for(const QModelIndex& index, const QSize& size) const;
    // Saved-secret marks are read from the secret store once per list refresh, not at every
    // paint: a scroll or a hover would otherwise read the store (and the vault file) per row.
    void read_secrets_again() { secrets_.clear(); }

private:
    const HealthMap& health_;
    // Indexed by the port being open: switching a row's colours by object name would restyle
    // the widget at every paint.
    mutable std::array<std::unique_ptr<ServerRow>, 2> stamps_;
    // By profile id: whether it has a saved secret, as read since the last refresh.
    mutable QHash<QString, bool> secrets_;
};
