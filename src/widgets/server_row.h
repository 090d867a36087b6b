#pragma once

#include "profiles/connection.h"
#include "profiles/health.h"

#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

// One profile in the server list: favourite mark and name, saved-secret mark, address, and
// the latest ping and port result. Clicks go through to the list item beneath.
class ServerRow : public QWidget {
    Q_OBJECT
public:
    ServerRow(const Connection& profile, const std::optional<Health>& health, bool secret,
              QWidget* parent = nullptr);

    // Shows another profile or state in place, touching only the labels that change, so that a
    // row can be reused instead of rebuilt.
    void show_state(const Connection& profile, const std::optional<Health>& health, bool secret);

private:
    QHBoxLayout* top_line_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* lock_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* status_ = nullptr;
};

// The texts and object names of a row, as pure functions of its profile and health.
QString row_name_text(const Connection& profile);
QString row_name_object(const std::optional<Health>& health);
QString row_address_text(const Connection& profile);
QString row_status_text(const Connection& profile, const std::optional<Health>& health);
QString row_status_object(const std::optional<Health>& health);
