#pragma once

#include "profiles/profile_file.h"

#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

// The editor's page of the jump hosts a connection goes through, in order: saved SSH servers,
// picked by name and kept by id so that renaming them changes nothing, or hosts typed as
// user@host:port.
class JumpHostsPage : public QWidget {
    Q_OBJECT
public:
    // `profiles` are the saved servers to pick from; the one with `own_id` is left out.
    JumpHostsPage(const ConnectionList& profiles, const QString& own_id, QWidget* parent = nullptr);

    void set_entries(const QStringList& entries);
    // The entries of `jump_hosts`, first hop first.
    QStringList entries() const;

    void add_saved();
    void add_typed();
    void move_selected(int by);
    void remove_selected();

    QListWidget* list = nullptr;
    QComboBox* saved = nullptr;
    QLineEdit* typed = nullptr;
    QPushButton* add_saved_button = nullptr;
    QPushButton* add_typed_button = nullptr;

private:
    void append_entry(const QString& entry);
    bool room_for_another();

    ConnectionList profiles_;
};
