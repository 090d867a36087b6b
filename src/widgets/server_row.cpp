/*
 * Builds and refreshes one row of the server list from a profile, its optional health result and
 * whether a secret is saved. Texts and theme object names come from the row_* functions, and
 * show_state passes them through set_label, which touches a label only where its text or name
 * differs. The constructor sets the object names first and then calls show_state for the texts.
 */
#include "widgets/server_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A label that gives up width when the list is narrow and then ends its text with "…", instead
// of running under its neighbour. Its text() stays whole.
class ElidingLabel : public QLabel {
public:
    // Zero minimum width lets the layout squeeze the label below its text; the height stays
    // QLabel's.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // QFrame's painting draws the frame but not the text, which is drawn elided below instead.
        QFrame::paintEvent(event);
        QPainter painter(this);
        const QRect area = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
        style()->drawItemText(&painter, area, alignment(), palette(), isEnabled(), shown,
                              foregroundRole());
    }
};

// The theme colours labels by object name; a name changed after polishing needs a repolish.
void set_label(QLabel* label, const QString& text, const QString& object_name)
{
    if (label->text() != text)
        label->setText(text);
    if (label->objectName() != object_name) {
        label->setObjectName(object_name);
        label->style()->unpolish(label);
        label->style()->polish(label);
        label->update();
    }
}

}  // namespace

QString row_name_text(const Connection& profile)
{
    // A favourite named "db" shows as "★  db", any other as "●  db".
    return QString(profile.favorite ? "★" : "●") + "  " + profile.name;
}

QString row_name_object(const std::optional<Health>& health)
{
    // Only a health result with an open port counts as online; no result yet counts as offline.
    return health && health->port_open ? "rowNameOnline" : "rowNameOffline";
}

QString row_address_text(const Connection& profile)
{
    // The two arg calls fill %1 and %2, then %3, giving for example "SSH  ·  db1:22".
    return QString("%1  ·  %2:%3").arg(profile.protocol, profile.host).arg(profile.port);
}

QString row_status_text(const Connection& profile, const std::optional<Health>& health)
{
    if (!health)
        return "checking…";
    // Latency 23 with an open port on an SSH profile gives "23 ms  ·  SSH ✓"; without latency the
    // text starts "no ping".
    const QString ping = health->latency ? QString("%1 ms").arg(*health->latency) : "no ping";
    return ping + "  ·  " + profile.protocol + (health->port_open ? " ✓" : " ✕");
}

QString row_status_object(const std::optional<Health>& health)
{
    return health && health->port_open ? "rowPingOnline" : "rowPingOffline";
}

ServerRow::ServerRow(const Connection& profile, const std::optional<Health>& health, bool secret,
                     QWidget* parent)
    : QWidget(parent)
{
    setObjectName("serverRow");
    // Clicks pass through the row to the list item it sits on.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(2);

    top_line_ = new QHBoxLayout;
    // Object names are set before the first polish, so a new row is styled only once.
    name_ = new ElidingLabel;
    name_->setObjectName(row_name_object(health));
    top_line_->addWidget(name_);
    top_line_->addStretch();
    column->addLayout(top_line_);

    auto* bottom_line = new QHBoxLayout;
    bottom_line->setSpacing(12);
    address_ = new ElidingLabel;
    address_->setObjectName("rowAddress");
    status_ = new QLabel;
    status_->setObjectName(row_status_object(health));
    bottom_line->addWidget(address_);
    bottom_line->addStretch();
    bottom_line->addWidget(status_);
    column->addLayout(bottom_line);

    show_state(profile, health, secret);
}

void ServerRow::show_state(const Connection& profile, const std::optional<Health>& health,
                           bool secret)
{
    set_label(name_, row_name_text(profile), row_name_object(health));
    set_label(address_, row_address_text(profile), "rowAddress");
    set_label(status_, row_status_text(profile, health), row_status_object(health));
    if (secret && !lock_) {
        lock_ = new QLabel("🔒");
        // Added after the stretch, the lock sits at the right end of the top line, and exists only
        // while a secret is saved.
        top_line_->addWidget(lock_);
    } else if (!secret && lock_) {
        // Deleting the label also takes it out of the layout.
        delete lock_;
        lock_ = nullptr;
    }
}
