/*
 * Builds an ordered, editable list of the jump hosts one connection goes through. Each row keeps
 * its stored entry in item data (a saved server's id, or a typed address in its canonical text)
 * and shows a text built from the profiles, so entries() gives back entries, not display texts.
 * Saved servers are picked from a combo box of the other SSH profiles, and typed hosts are parsed
 * before they are added. Both ways of adding go through the same cap on the number of hops.
 */
#include "widgets/jump_hosts_page.h"

#include "common/constants.h"
#include "profiles/jump_hosts.h"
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
    "The connection goes through these SSH servers in order, each logging in with its own "
    "settings and saved secret. A typed host logs in with the SSH agent or your default keys, "
    "then asks for a password.";

// Role under which each row stores its entry, apart from the text it shows.
const int ENTRY_ROLE = Qt::UserRole;

}  // namespace

JumpHostsPage::JumpHostsPage(const ConnectionList& profiles, const QString& own_id, QWidget* parent)
    : QWidget(parent), profiles_(profiles)
{
    auto* column = new QVBoxLayout(this);
    auto* help = new QLabel(HELP);
    help->setWordWrap(true);
    column->addWidget(help);

    list = new QListWidget;
    column->addWidget(list, 1);
    auto* order = new QHBoxLayout;
    auto* up = new QPushButton("Up");
    auto* down = new QPushButton("Down");
    auto* remove = new QPushButton("Remove");
    order->addWidget(up);
    order->addWidget(down);
    order->addStretch(1);
    order->addWidget(remove);
    column->addLayout(order);

    auto* adding = new QGridLayout;
    saved = new QComboBox;
    // Only SSH profiles are offered, and the profile being edited is left out so it cannot be its
    // own hop; the combo's data is the id that add_saved stores.
    for (const ConnectionPtr& c : profiles_) {
        if (c->protocol == "SSH" && c->id != own_id)
            saved->addItem(jump_host_entry_text(c->id, profiles_), c->id);
    }
    add_saved_button = new QPushButton("Add");
    // With no candidate servers the button is disabled, and add_saved also checks the index
    // itself.
    add_saved_button->setEnabled(saved->count() > 0);
    typed = new QLineEdit;
    typed->setPlaceholderText("user@host:port");
    add_typed_button = new QPushButton("Add");
    adding->addWidget(new QLabel("Saved server"), 0, 0);
    adding->addWidget(saved, 0, 1);
    adding->addWidget(add_saved_button, 0, 2);
    adding->addWidget(new QLabel("Other host"), 1, 0);
    adding->addWidget(typed, 1, 1);
    adding->addWidget(add_typed_button, 1, 2);
    adding->setColumnStretch(1, 1);
    column->addLayout(adding);

    connect(add_saved_button, &QPushButton::clicked, this, &JumpHostsPage::add_saved);
    connect(add_typed_button, &QPushButton::clicked, this, &JumpHostsPage::add_typed);
    connect(typed, &QLineEdit::returnPressed, this, &JumpHostsPage::add_typed);
    connect(up, &QPushButton::clicked, this, [this] { move_selected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { move_selected(1); });
    connect(remove, &QPushButton::clicked, this, &JumpHostsPage::remove_selected);
}

void JumpHostsPage::set_entries(const QStringList& entries)
{
    list->clear();
    for (const QString& entry : entries)
        append_entry(entry);
}

QStringList JumpHostsPage::entries() const
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->data(ENTRY_ROLE).toString();
    return out;
}

void JumpHostsPage::append_entry(const QString& entry)
{
    auto* item = new QListWidgetItem(jump_host_entry_text(entry, profiles_));
    item->setData(ENTRY_ROLE, entry);
    list->addItem(item);
    // Selecting the new row lets Up, Down and Remove act on it straight away.
    list->setCurrentItem(item);
}

bool JumpHostsPage::room_for_another()
{
    // A list already holding MAX_JUMP_HOSTS rows refuses the next one with a warning.
    if (list->count() < MAX_JUMP_HOSTS)
        return true;
    dialogs::warning(this, constants().APP_NAME,
                     QString("A connection goes through at most %1 jump hosts.").arg(MAX_JUMP_HOSTS));
    return false;
}

void JumpHostsPage::add_saved()
{
    if (saved->currentIndex() < 0 || !room_for_another())
        return;
    append_entry(saved->currentData().toString());
}

void JumpHostsPage::add_typed()
{
    // The format is checked before the cap, and the field is cleared only after a successful add,
    // so a rejected text stays for the user to correct.
    const std::optional<JumpHostAddress> address = parse_jump_host_address(typed->text());
    if (!address) {
        dialogs::warning(this, constants().APP_NAME,
                         "Write a jump host as user@host:port, for example admin@10.0.0.5:22.");
        return;
    }
    if (!room_for_another())
        return;
    // Stores the address as jump_host_address_text writes it, not as typed.
    append_entry(jump_host_address_text(*address));
    typed->clear();
}

void JumpHostsPage::move_selected(int by)
{
    const int row = list->currentRow();
    const int target = row + by;
    // Moves past either end are ignored: row 0 with by = -1 gives target -1, and the last of three
    // rows with by = 1 gives target 3, equal to count.
    if (row < 0 || target < 0 || target >= list->count())
        return;
    QListWidgetItem* item = list->takeItem(row);
    list->insertItem(target, item);
    // Reselecting the moved item keeps it current, so repeated clicks keep moving the same host.
    list->setCurrentItem(item);
}

void JumpHostsPage::remove_selected()
{
    // With no row selected, currentRow is -1, takeItem returns null and delete does nothing.
    delete list->takeItem(list->currentRow());
}
