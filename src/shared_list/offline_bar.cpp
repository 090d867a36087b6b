/*
 * A hidden label shown only while the store reads from a shared list whose state is Offline,
 * giving the time of the local copy and the last error as its tooltip. It changes only when
 * update_bar is called.
 */
#include "shared_list/offline_bar.h"

#include "profiles/profile_store.h"
#include "profiles/shared_list_source.h"

OfflineBar::OfflineBar(const ProfileStore& store, QWidget* parent) : QLabel(parent), store_(store)
{
    setObjectName("offlineBar");
    setWordWrap(true);
    hide();
}

QString OfflineBar::text_for(const QDateTime& copy_time)
{
    if (copy_time.isNull())
        return "Shared server list unreachable \u2014 there is no copy of it on this computer yet";
    return "Shared server list unreachable \u2014 showing the copy of " + copy_time.toString("HH:mm");
}

void OfflineBar::update_bar()
{
    // Any other source type makes the cast null, which hides the bar.
    const auto* shared = qobject_cast<const SharedListSource*>(&store_.source());
    const bool offline = shared && shared->state() == SharedListSource::State::Offline;
    if (offline) {
        setText(text_for(shared->copy_time()));
        setToolTip(shared->last_error());
    }
    setVisible(offline);
}
