/*
 * Edits the SSH tunnels of a profile. Each row shows a tunnel's text with a checkbox for enabled
 * and stores an index into tunnels_, which holds the full Tunnel values; tunnels() rebuilds the
 * list in row order from those indices, taking enabled from each checkbox. New tunnels are read
 * from the form and validated, and when listens_beyond_loopback is true for one, the user must
 * confirm it. The warning label under the list is recomputed after each change.
 */
#include "widgets/tunnels_page.h"

#include "common/constants.h"
#include "widgets/dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char HELP[] =
    "Tunnels open with the SSH session and close with it. Local and SOCKS listeners take "
    "connections from this computer only, unless another address is typed before the port.";

const char OPEN_WARNING[] =
    "A tunnel listens beyond this computer: other machines that reach that address can use it.";

// The kinds in the order the form offers them.
const Tunnel::Kind KINDS[] = {Tunnel::Kind::local, Tunnel::Kind::remote, Tunnel::Kind::dynamic};

const int INDEX_ROLE = Qt::UserRole;

QString open_question(const Tunnel& tunnel)
{
    return QString("The tunnel %1 listens on %2, so other machines that reach that address can "
                   "use it to connect through this session.\n\nAdd it?")
        .arg(tunnel_text(tunnel), tunnel.listen_host);
}

}  // namespace

TunnelsPage::TunnelsPage(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    auto* help = new QLabel(HELP);
    help->setWordWrap(true);
    column->addWidget(help);
    list = new QListWidget;
    column->addWidget(list, 1);
    open_warning = new QLabel(OPEN_WARNING);
    open_warning->setObjectName("warning");
    open_warning->setWordWrap(true);
    open_warning->hide();
    column->addWidget(open_warning);

    auto* form = new QGridLayout;
    kind = new QComboBox;
    kind->addItems({"Local (-L)", "Remote (-R)", "Dynamic SOCKS (-D)"});
    listen = new QLineEdit;
    listen->setPlaceholderText("port, or address:port");
    destination = new QLineEdit;
    destination->setPlaceholderText("host:port");
    add_button = new QPushButton("Add");
    auto* remove = new QPushButton("Remove");
    form->addWidget(new QLabel("Type"), 0, 0);
    form->addWidget(kind, 0, 1);
    form->addWidget(remove, 0, 2);
    form->addWidget(new QLabel("Listen on"), 1, 0);
    form->addWidget(listen, 1, 1);
    form->addWidget(new QLabel("Destination"), 2, 0);
    form->addWidget(destination, 2, 1);
    form->addWidget(add_button, 2, 2);
    form->setColumnStretch(1, 1);
    column->addLayout(form);

    connect(kind, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &TunnelsPage::kind_changed);
    connect(add_button, &QPushButton::clicked, this, &TunnelsPage::add_tunnel);
    connect(remove, &QPushButton::clicked, this, &TunnelsPage::remove_selected);
}

void TunnelsPage::set_tunnels(const TunnelList& tunnels)
{
    list->clear();
    // Cleared with the list so the indices stored in new rows start again at 0.
    tunnels_.clear();
    for (const Tunnel& tunnel : tunnels)
        append_tunnel(tunnel);
    update_warning();
}

TunnelList TunnelsPage::tunnels() const
{
    TunnelList out;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        // Rows hold indices rather than positions, so this stays right after removals; a removed
        // row's tunnel stays in tunnels_ unreferenced.
        Tunnel tunnel = tunnels_.at(item->data(INDEX_ROLE).toInt());
        tunnel.enabled = item->checkState() == Qt::Checked;
        out.append(tunnel);
    }
    return out;
}

void TunnelsPage::append_tunnel(const Tunnel& tunnel)
{
    auto* item = new QListWidgetItem(tunnel_text(tunnel));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(tunnel.enabled ? Qt::Checked : Qt::Unchecked);
    // Taken before the append, so it is the position the tunnel gets in tunnels_.
    item->setData(INDEX_ROLE, tunnels_.size());
    tunnels_.append(tunnel);
    list->addItem(item);
}

void TunnelsPage::add_tunnel()
{
    Tunnel tunnel;
    tunnel.kind = KINDS[kind->currentIndex()];
    // A dynamic tunnel needs only the listen field, and its target fields keep their defaults.
    const std::optional<HostPort> listen_on = parse_host_port(listen->text(), false);
    if (!listen_on) {
        dialogs::warning(this, constants().APP_NAME,
                         "Type the port to listen on, or an address and the port, such as 8080 or "
                         "127.0.0.1:8080.");
        return;
    }
    tunnel.listen_host = listen_on->host;
    tunnel.listen_port = listen_on->port;
    if (tunnel.kind != Tunnel::Kind::dynamic) {
        const std::optional<HostPort> target = parse_host_port(destination->text(), true);
        if (!target) {
            dialogs::warning(this, constants().APP_NAME,
                             "Type the destination as host:port, such as db.internal:5432.");
            return;
        }
        tunnel.target_host = target->host;
        tunnel.target_port = target->port;
    }
    // Answering No drops the tunnel but leaves the form filled in.
    if (listens_beyond_loopback(tunnel)
        && !dialogs::question(this, constants().APP_NAME, open_question(tunnel)))
        return;
    append_tunnel(tunnel);
    listen->clear();
    destination->clear();
    update_warning();
}

void TunnelsPage::remove_selected()
{
    // With nothing selected takeItem(-1) returns null and nothing is deleted; the warning is still
    // recomputed.
    delete list->takeItem(list->currentRow());
    update_warning();
}

void TunnelsPage::kind_changed()
{
    const bool dynamic = KINDS[kind->currentIndex()] == Tunnel::Kind::dynamic;
    // A dynamic SOCKS tunnel has no destination, so the field is disabled and emptied.
    destination->setEnabled(!dynamic);
    if (dynamic)
        destination->clear();
}

void TunnelsPage::update_warning()
{
    bool open = false;
    // Going through tunnels() means removed rows no longer count; the label shows while any
    // remaining tunnel listens beyond loopback.
    for (const Tunnel& tunnel : tunnels())
        open = open || listens_beyond_loopback(tunnel);
    open_warning->setVisible(open);
}
