#pragma once

#include "profiles/profile_source.h"

#include <QList>
#include <QString>
#include <QStringList>

// The question put to a user whose edit met a colleague's change: what they changed next to the
// user's edit, and the three ways on.
namespace profile_conflict {

inline const QString KEEP_THEIRS = QStringLiteral("Keep theirs");
inline const QString OVERWRITE = QStringLiteral("Overwrite with mine");
inline const QString BACK_TO_EDITING = QStringLiteral("Back to editing");

QString text(const ProfileConflict& conflict);
// The fields in which the two differ, with the value the editor opened, theirs and the user's;
// empty for a profile deleted meanwhile.
QList<QStringList> table(const ProfileConflict& conflict);
// Where Back to editing starts: their version with the user's changes on top, or the user's
// own when the profile was deleted.
Connection editing_start(const ProfileConflict& conflict);

}  // namespace profile_conflict
