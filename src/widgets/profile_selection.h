#pragma once

#include "profiles/connection.h"

#include <QPoint>

// What the commands need of the server list: the profile the user picked, and the row under a
// point of the list, for the context menu. The list panel answers it; commands never see the
// list widget itself.
class ProfileSelection {
public:
    virtual ~ProfileSelection() = default;
    // The selected profile, or null when a heading or nothing is selected.
    virtual ConnectionPtr selected() const = 0;
    // Selects the row at a point of the list's viewport, if there is one there.
    virtual void select_at(const QPoint& position) = 0;
    // A point of the list's viewport on the screen.
    virtual QPoint global_position(const QPoint& position) const = 0;
};
