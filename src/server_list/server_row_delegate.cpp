#include "server_list/server_row_delegate.h"

#include "secrets/credential_store.h"
#include "widgets/server_row.h"

#include <QLayout>
#include <QPainter>
#include <QPixmap>

ServerRowDelegate::ServerRowDelegate(const HealthMap& health, QObject* parent)
    : QStyledItemDelegate(parent), health_(health)
{
}

ServerRowDelegate::~ServerRowDelegate() = default;

ServerRow* ServerRowDelegate::row_for(const QModelIndex& index, const QSize& size) const
{
    const ConnectionPtr profile = index.data(Qt::UserRole).value<ConnectionPtr>();
    if (!profile)
        return nullptr;
    const auto found = health_.constFind(profile->id);
    const std::optional<Health> health =
        found == health_.constEnd() ? std::nullopt : std::optional<Health>(*found);
    std::unique_ptr<ServerRow>& stamp = stamps_[health && health->port_open ? 1 : 0];
    // Read once per refresh, like the old rows at each rebuild: a secret saved or forgotten shows
    // at the next refresh.
    auto known = secrets_.find(profile->id);
    if (known == secrets_.end())
        known = secrets_.insert(profile->id, has_secret(*profile));
    const bool secret = *known;
    if (!stamp) {
        stamp = std::make_unique<ServerRow>(*profile, health, secret);
        stamp->ensurePolished();
    } else {
        stamp->show_state(*profile, health, secret);
    }
    if (stamp->size() != size)
        stamp->resize(size);
    // Never shown, so nothing lays it out but this.
    stamp->layout()->invalidate();
    stamp->layout()->activate();
    return stamp.get();
}

void ServerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const
{
    // The item's own background, selected or hovered, and a heading's text.
    QStyledItemDelegate::paint(painter, option, index);
    ServerRow* row = row_for(index, option.rect.size());
    if (!row)
        return;
    // Drawn through a picture of its own: rendering straight into the view's painter would
    // change that painter's clip and offset for the rows painted after it.
    const qreal scale = painter->device()->devicePixelRatioF();
    QPixmap picture(option.rect.size() * scale);
    picture.setDevicePixelRatio(scale);
    picture.fill(Qt::transparent);
    row->render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->drawPixmap(option.rect.topLeft(), picture);
}
