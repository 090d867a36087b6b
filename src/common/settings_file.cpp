/*
 * Keeps an in-memory copy of one JSON settings object and rewrites the whole file on each change.
 * Reads consult only values_. set and remove build a changed copy and hand it to write. values_
 * takes the copy only after write_file_atomically returns, so a thrown Failure leaves memory
 * matching the file. app_settings holds the single instance, created on first call.
 */
#include "common/settings_file.h"

#include "common/atomic_file.h"
#include "common/constants.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

SettingsFile::SettingsFile(QString path) : path_(std::move(path)) { reload(); }

void SettingsFile::reload()
{
    // Cleared first so that an unreadable file, or content that is not an object, reads as empty.
    values_ = QJsonObject();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (document.isObject())
        values_ = document.object();
}

bool SettingsFile::flag(const QString& key, bool fallback) const
{
    const QJsonValue value = values_.value(key);
    return value.isBool() ? value.toBool() : fallback;
}

qint64 SettingsFile::number(const QString& key, qint64 fallback) const
{
    const QJsonValue value = values_.value(key);
    // JSON numbers arrive as doubles and the cast truncates toward zero: 2.9 reads as 2.
    return value.isDouble() ? qint64(value.toDouble()) : fallback;
}

QString SettingsFile::text(const QString& key, const QString& fallback) const
{
    const QJsonValue value = values_.value(key);
    return value.isString() ? value.toString() : fallback;
}

void SettingsFile::set(const QString& key, const JsonValue& value)
{
    QJsonObject changed = values_;
    // Converts JsonValue to QJsonValue by printing it inside brackets and parsing that array back,
    // then taking its only element.
    changed.insert(key, QJsonDocument::fromJson("[" + json_text::one_line(value) + "]").array().at(0));
    write(changed);
}

void SettingsFile::remove(const QString& key)
{
    // An absent key writes nothing.
    if (!values_.contains(key))
        return;
    QJsonObject changed = values_;
    changed.remove(key);
    write(changed);
}

void SettingsFile::write(const QJsonObject& values)
{
    write_file_atomically(path_, json_text::indented(json_text::from_qjson(values)));
    values_ = values;
}

SettingsFile& app_settings()
{
    static SettingsFile settings(constants().SETTINGS_FILE);
    return settings;
}
