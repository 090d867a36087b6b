#pragma once

#include "profiles/tunnel.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The editor's page of the ports an SSH session forwards, as PuTTY's Tunnels page has them: a
// list of tunnels, each switched on or off by its tick, and a row to add one.
class TunnelsPage : public QWidget {
    Q_OBJECT
public:
    explicit TunnelsPage(QWidget* parent = nullptr);

    void set_tunnels(const TunnelList& tunnels);
    // The tunnels in list order, each enabled as its tick says.
    TunnelList tunnels() const;

    // Adds the tunnel the form describes; a listener beyond the loopback address is added only
    // once the user agrees that other machines can use it.
    void add_tunnel();
    void remove_selected();

    QListWidget* list = nullptr;
    QComboBox* kind = nullptr;
    QLineEdit* listen = nullptr;
    QLineEdit* destination = nullptr;
    QPushButton* add_button = nullptr;
    // Shown while a listed tunnel listens beyond the loopback address.
    QLabel* open_warning = nullptr;

private:
    void append_tunnel(const Tunnel& tunnel);
    void kind_changed();
    void update_warning();

    TunnelList tunnels_;
};
