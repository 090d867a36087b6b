#include "platform/temporary_names.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace platform {
namespace {

// The characters mkstemp() puts in place of its XXXXXX, so both kinds of writer match alike.
const char RANDOM_CHARACTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

QString temporary_name(const QString& file_name)
{
    QString name = file_name + TEMPORARY_MARK;
    for (int i = 0; i < TEMPORARY_RANDOM_LENGTH; ++i)
        name += QLatin1Char(RANDOM_CHARACTERS[QRandomGenerator::global()->bounded(
            int(sizeof RANDOM_CHARACTERS - 1))]);
    return name;
}

bool is_temporary_name(const QString& file_name)
{
    // Anchored at both ends of the text ("$" would also match before a final line feed).
    static const QRegularExpression ours(QRegularExpression::anchoredPattern(
        QString("[^/\\\\]+%1[A-Za-z0-9]{%2}")
            .arg(QRegularExpression::escape(TEMPORARY_MARK))
            .arg(TEMPORARY_RANDOM_LENGTH)));
    return ours.match(file_name).hasMatch();
}

}  // namespace platform
