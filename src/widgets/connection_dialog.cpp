/*
 * Builds the add-or-edit form for a server profile over five tabs and fills it from the original
 * record or a blank one. On Save it checks the name, host, port and jump-host chain before
 * accepting. value() starts from the original, so fields the form does not show carry over, and
 * then overwrites each shown field with the trimmed form contents. parse_port decides whether port
 * text is acceptable, both for the Save check and for value(). The port swaps between 22 and 3389
 * with the protocol only for new profiles, and only while it still holds one of those two.
 */
#include "widgets/connection_dialog.h"

#include "common/constants.h"
#include "common/failure.h"
#include "profiles/jump_hosts.h"
#include "platform/texts.h"
#include "widgets/dialogs.h"
#include "widgets/jump_hosts_page.h"
#include "widgets/tunnels_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

const char KEY_HELP[] =
    "OpenSSH PEM, RSA, ECDSA and Ed25519 keys are supported.\n"
    "PuTTY PPK v3 RSA and Ed25519 keys are loaded securely in memory.";

// OpenSSH names its keys id_rsa, id_ed25519 and so on, without an extension.
const char KEY_FILTER[] =
    "Private keys (*.ppk *.pem *.key *.rsa *.ed25519 id_*);;PuTTY keys (*.ppk);;All files (*)";

// Where OpenSSH keeps its keys, when that folder exists; else the file dialog's own choice.
QString key_folder()
{
    const QString folder = QDir::home().filePath(".ssh");
    return QFileInfo(folder).isDir() ? folder : QString();
}

QComboBox* combo(const QStringList& items)
{
    auto* box = new QComboBox;
    box->addItems(items);
    return box;
}

// A value that is not among the items (a hand-edited profile file) shows the first item.
void show_value(QComboBox* box, const QString& value)
{
    // Matching is exact and case-sensitive; e.g. a stored protocol of ssh finds no item, so the
    // combo shows RDP and saving writes RDP back.
    const int index = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace

std::optional<int> parse_port(const QString& text)
{
    // Only an optional sign followed by digits gets past this, so text such as 22a, 2.5 or an
    // empty field is refused before any conversion.
    static const QRegularExpression whole_number("^[+-]?[0-9]+$");
    const QString trimmed = text.trimmed();
    if (!whole_number.match(trimmed).hasMatch())
        return std::nullopt;
    QString digits = trimmed;
    const bool negative = digits.startsWith('-');
    if (digits.startsWith('+') || negative)
        digits.remove(0, 1);
    // Leading zeros go before the length check, so 00022 counts as 22; a lone 0 stays and later
    // fails the range check.
    while (digits.size() > 1 && digits.startsWith('0'))
        digits.remove(0, 1);
    // A minus sign fails even for -0, and more than five digits can only exceed 65535; e.g. +0443
    // passes as 443, while -22 and 123456 end here.
    if (negative || digits.size() > 5)
        return std::nullopt;
    const int value = digits.toInt();
    // Zero and 65536 to 99999 fall outside the port range and are refused.
    if (value < 1 || value > 65535)
        return std::nullopt;
    return value;
}

ConnectionDialog::ConnectionDialog(QWidget* parent, const std::optional<Connection>& original_,
                                   const ConnectionList& profiles)
    : QDialog(parent), original(original_), profiles_(profiles)
{
    setWindowTitle(original ? "Edit server" : "Add server");
    resize(520, 610);
    auto* column = new QVBoxLayout(this);
    tabs = new QTabWidget;
    // Every page's tab in sight: the dialog grows to fit them rather than scroll the tab bar.
    tabs->setUsesScrollButtons(false);
    tabs->addTab(build_general_tab(), "General");
    tabs->addTab(build_rdp_tab(), "RDP settings");
    tabs->addTab(build_ssh_tab(), "SSH settings");
    // The jump-host page receives the other profiles and the id of the profile being edited, or an
    // empty id for a new one.
    jump_hosts = new JumpHostsPage(profiles_, original ? original->id : QString());
    tabs->addTab(jump_hosts, "Jump hosts");
    tunnels = new TunnelsPage;
    tabs->addTab(tunnels, "Tunnels");
    column->addWidget(tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    column->addWidget(buttons);

    // Filled before anything is wired, so filling the form never swaps the port.
    fill(original ? *original : Connection(QString(), QString()));

    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectionDialog::validate);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Swapping is wired only for a new profile, so changing the protocol of an existing one leaves
    // its port as it is.
    if (!original)
        connect(protocol, &QComboBox::currentTextChanged, this, &ConnectionDialog::protocol_changed);
    // Connected after fill, so opening a profile that uses the agent choice does not force the
    // agent box on; the box keeps its stored value.
    connect(ssh_auth, &QComboBox::currentTextChanged, this, &ConnectionDialog::ssh_auth_changed);
}

QWidget* ConnectionDialog::build_general_tab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    protocol = combo({"RDP", "SSH"});
    name = new QLineEdit;
    host = new QLineEdit;
    port = new QLineEdit;
    user = new QLineEdit;
    group = new QLineEdit;
    favorite = new QCheckBox("Pin to top");
    notes = new QTextEdit;
    notes->setAcceptRichText(false);
    notes->setPlaceholderText("Purpose, owner, maintenance notes…");
    form->addRow("Protocol", protocol);
    form->addRow("Display name", name);
    form->addRow("Host / IP", host);
    form->addRow("Port", port);
    form->addRow("Username", user);
    form->addRow("Group", group);
    form->addRow("Favorite", favorite);
    form->addRow("Notes", notes);
    return page;
}

QWidget* ConnectionDialog::build_rdp_tab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    res = combo(RESOLUTION_CHOICES);
    depth = combo({"32", "24", "16"});
    clip = new QCheckBox("Redirect clipboard");
    drives = new QCheckBox("Map all local drives into the RDP session");
    printers = new QCheckBox("Redirect printers");
    audio = new QCheckBox("Play audio locally");
    admin = new QCheckBox("Administrative session");
    multimon = new QCheckBox("Use all monitors");
    reconnect = new QCheckBox("Automatically reconnect (3 attempts)");
    auto* help = new QLabel(platform::texts().drive_help);
    help->setWordWrap(true);
    help->setObjectName("address");
    gateway = new QLineEdit;
    gateway->setPlaceholderText("Optional RD Gateway");
    form->addRow("Resolution", res);
    form->addRow("Color depth", depth);
    for (QCheckBox* box : {clip, drives, printers, audio, admin, multimon, reconnect})
        form->addRow(box);
    form->addRow("Drive mapping", help);
    form->addRow("RD Gateway", gateway);
    return page;
}

QWidget* ConnectionDialog::build_ssh_tab()
{
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    ssh_auth = combo({"Password", "Private key", AGENT_OR_DEFAULT_KEYS});
    auto* key_row = new QWidget;
    auto* key_layout = new QHBoxLayout(key_row);
    key_layout->setContentsMargins(0, 0, 0, 0);
    ssh_key = new QLineEdit;
    auto* browse = new QPushButton("Browse…");
    key_layout->addWidget(ssh_key, 1);
    key_layout->addWidget(browse);
    connect(browse, &QPushButton::clicked, this, &ConnectionDialog::browse_key);
    ssh_agent = new QCheckBox("Allow keys from SSH agent");
    form->addRow("Authentication", ssh_auth);
    form->addRow("Private key", key_row);
    form->addRow(ssh_agent);
    form->addRow(new QLabel(QString::fromUtf8(KEY_HELP)));
    return page;
}

void ConnectionDialog::fill(const Connection& c)
{
    show_value(protocol, c.protocol);
    name->setText(c.name);
    host->setText(c.host);
    port->setText(QString::number(c.port));
    user->setText(c.username);
    group->setText(c.group);
    favorite->setChecked(c.favorite);
    notes->setPlainText(c.notes);
    show_value(res, c.resolution);
    // Depth is matched as text; e.g. a stored 8 is not among the items and shows the first choice,
    // 32.
    show_value(depth, QString::number(c.color_depth));
    clip->setChecked(c.clipboard);
    drives->setChecked(c.drives);
    printers->setChecked(c.printers);
    audio->setChecked(c.audio);
    admin->setChecked(c.admin_session);
    multimon->setChecked(c.multi_monitor);
    reconnect->setChecked(c.auto_reconnect);
    gateway->setText(c.gateway);
    show_value(ssh_auth, c.ssh_auth);
    ssh_key->setText(c.ssh_key_path);
    ssh_agent->setChecked(c.ssh_agent);
    jump_hosts->set_entries(c.jump_hosts);
    tunnels->set_tunnels(c.tunnels);
}

void ConnectionDialog::ssh_auth_changed(const QString& text)
{
    // Choosing the agent is what this way of logging in starts with, as OpenSSH does.
    if (text == AGENT_OR_DEFAULT_KEYS)
        ssh_agent->setChecked(true);
}

void ConnectionDialog::protocol_changed(const QString& text)
{
    // Only an untouched default is swapped, so a custom port such as 2222 survives; e.g. 22
    // becomes 3389 when RDP is chosen.
    if (port->text() == "3389" || port->text() == "22")
        port->setText(text == "SSH" ? "22" : "3389");
}

void ConnectionDialog::validate()
{
    // The port must parse here because value() otherwise quietly keeps the stored or default port.
    if (name->text().trimmed().isEmpty() || host->text().trimmed().isEmpty() || !parse_port(port->text())) {
        dialogs::warning(this, constants().APP_NAME, "Name, host and a valid port are required.");
        return;
    }
    try {
        // The chain is resolved from the record the form would produce; on failure its text is
        // shown, the Jump hosts tab comes forward and the dialog stays open.
        resolve_jump_hosts(value(), profiles_);
    } catch (const Failure& failure) {
        dialogs::warning(this, constants().APP_NAME, failure.text() + ".");
        tabs->setCurrentWidget(jump_hosts);
        return;
    }
    accept();
}

void ConnectionDialog::browse_key()
{
    const QString path = dialogs::open_file(this, "Select SSH private key", key_folder(), KEY_FILTER);
    if (!path.isEmpty())
        ssh_key->setText(path);
}

Connection ConnectionDialog::value() const
{
    // Starting from the original keeps its id and every field the form lacks; a new profile starts
    // from a blank Connection.
    Connection c = original ? *original : Connection(QString(), QString());
    c.name = name->text().trimmed();
    c.host = host->text().trimmed();
    // After validate has passed, this parse succeeds; value_or only applies to port text that does
    // not parse.
    c.port = parse_port(port->text()).value_or(c.port);
    c.username = user->text().trimmed();
    c.group = group->text().trimmed();
    // An empty group becomes Servers, so every saved profile falls under a named section.
    if (c.group.isEmpty())
        c.group = "Servers";
    c.favorite = favorite->isChecked();
    c.notes = notes->toPlainText().trimmed();
    c.resolution = res->currentText();
    // The text is one of 32, 24 or 16, so toInt gives that number.
    c.color_depth = depth->currentText().toInt();
    c.clipboard = clip->isChecked();
    c.drives = drives->isChecked();
    c.printers = printers->isChecked();
    c.audio = audio->isChecked();
    c.admin_session = admin->isChecked();
    c.multi_monitor = multimon->isChecked();
    c.gateway = gateway->text().trimmed();
    c.auto_reconnect = reconnect->isChecked();
    c.protocol = protocol->currentText();
    c.ssh_auth = ssh_auth->currentText();
    c.ssh_key_path = ssh_key->text().trimmed();
    c.ssh_agent = ssh_agent->isChecked();
    c.jump_hosts = jump_hosts->entries();
    c.tunnels = tunnels->tunnels();
    return c;
}
