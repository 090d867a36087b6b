/*
 * Builds the parts of the dialog shown when a profile being edited was changed or deleted by
 * someone else meanwhile: the message, a table of the fields that differ, and the profile to
 * reopen in the editor. A null theirs means the profile was deleted, and a null base leaves out
 * the column of values at open time. text and editing_start dereference mine on every path, so
 * mine must be set.
 */
#include "editing/profile_conflict.h"

#include <QDateTime>

namespace profile_conflict {
namespace {

QString when(const profile_row::Stamp& stamp)
{
    return QDateTime::fromMSecsSinceEpoch(stamp.updated_ms).toLocalTime().toString("HH:mm");
}

}  // namespace

QString text(const ProfileConflict& conflict)
{
    // An empty author name is shown as "someone".
    const QString who = conflict.stamp.updated_by.isEmpty() ? QString("someone") : conflict.stamp.updated_by;
    if (!conflict.theirs)
        return QString("\u2018%1\u2019 was deleted by %2 at %3 while you were editing it.\n\n"
                       "Keep theirs leaves it deleted; Overwrite with mine puts your version back.")
            .arg(conflict.mine->name, who, when(conflict.stamp));
    return QString("\u2018%1\u2019 was changed by %2 at %3 while you were editing it. Their version and "
                   "yours differ in these fields:")
        .arg(conflict.mine->name, who, when(conflict.stamp));
}

QList<QStringList> table(const ProfileConflict& conflict)
{
    // A deleted profile has nothing to compare, so the table is empty.
    if (!conflict.theirs)
        return {};
    if (!conflict.base) {
        QList<QStringList> rows{{"Field", "Theirs", "Yours"}};
        for (const profile_row::Difference& difference : profile_row::differences(*conflict.theirs, *conflict.mine))
            rows.append({difference.field, difference.theirs, difference.mine});
        return rows;
    }
    QList<QStringList> rows{{"Field", "When you opened it", "Theirs", "Yours"}};
    // In these pairs the first argument's value lands in .theirs, so here it holds the value at
    // open time.
    const QList<profile_row::Difference> from_base = profile_row::differences(*conflict.base, *conflict.theirs);
    for (const profile_row::Difference& difference : profile_row::differences(*conflict.theirs, *conflict.mine)) {
        QString before = difference.theirs;
        for (const profile_row::Difference& changed : from_base) {
            // A field theirs did not change keeps their value, which is the same as the value at
            // open time.
            if (changed.field == difference.field)
                before = changed.theirs;
        }
        rows.append({difference.field, before, difference.theirs, difference.mine});
    }
    return rows;
}

Connection editing_start(const ProfileConflict& conflict)
{
    // Without base there is nothing to merge against, so the user's own version is reopened.
    if (!conflict.theirs || !conflict.base)
        return *conflict.mine;
    return profile_row::merged(*conflict.base, *conflict.theirs, *conflict.mine);
}

}  // namespace profile_conflict
