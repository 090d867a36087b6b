#pragma once

#include <QDateTime>
#include <QLabel>

class ProfileStore;

// The yellow bar above the server list while the shared list's database cannot be reached:
// it says that the list shown is the copy kept on this computer, and of when.
class OfflineBar : public QLabel {
    Q_OBJECT
public:
    OfflineBar(const ProfileStore& store, QWidget* parent = nullptr);

    // Shows or hides the bar as the store's source stands now.
    void update_bar();

    // The bar's text for a copy of that time; a null time means there is no copy.
    static QString text_for(const QDateTime& copy_time);

private:
    const ProfileStore& store_;
};
