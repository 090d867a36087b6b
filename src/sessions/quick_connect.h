#pragma once

#include <QObject>

class QLineEdit;
class QWidget;
class SessionTabs;

// The quick connect field above the server list: an address typed there ([ssh://][user@]host
// [:port] or rdp://…) opens a session at once, of a profile kept in no list until the user
// saves it from the tab's menu.
class QuickConnect : public QObject {
    Q_OBJECT
public:
    // The field is made as a child of window, which also parents the messages.
    QuickConnect(SessionTabs& tabs, QWidget* window);

    // Connects to the address in the field; it is emptied once the session opened.
    void connect_typed();
    // Ctrl+Shift+K: the field takes the keyboard with its text selected.
    void focus_field();
    QLineEdit* field() const { return field_; }

private:
    SessionTabs& tabs_;
    QWidget* window_;
    QLineEdit* field_;
};
