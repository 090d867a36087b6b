/*
 * Turns the text typed in the quick connect field into a profile and hands it to SessionTabs to
 * open, warning when the address cannot be read. The field keeps its text until a session has
 * actually opened.
 */
#include "sessions/quick_connect.h"

#include "common/constants.h"
#include "common/failure.h"
#include "profiles/quick_address.h"
#include "sessions/session_tabs.h"
#include "widgets/dialogs.h"

#include <QLineEdit>

QuickConnect::QuickConnect(SessionTabs& tabs, QWidget* window)
    : QObject(window), tabs_(tabs), window_(window), field_(new QLineEdit(window))
{
    field_->setObjectName("quickConnect");
    field_->setPlaceholderText("Quick connect: user@host:port or rdp://host…");
    field_->setToolTip("Connect without saving a server: [ssh://][user@]host[:port] or rdp://[user@]host[:port] "
                       "(Ctrl+Shift+K)");
    connect(field_, &QLineEdit::returnPressed, this, &QuickConnect::connect_typed);
}

void QuickConnect::connect_typed()
{
    // A blank or whitespace-only field does nothing and shows no warning.
    if (field_->text().trimmed().isEmpty())
        return;
    ConnectionPtr profile;
    try {
        profile = std::make_shared<Connection>(quick_connection(field_->text()));
    } catch (const Failure& failure) {
        dialogs::warning(window_, constants().APP_NAME, failure.text());
        return;
    }
    // connect_quick is false when the host-allowed check, the host key or the credentials stopped
    // the connect, so the address stays for another try.
    if (tabs_.connect_quick(profile))
        field_->clear();
}

void QuickConnect::focus_field()
{
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}
