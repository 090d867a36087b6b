#pragma once

#include "common/json_text.h"

#include <QJsonObject>
#include <QString>

// The program's preferences: one JSON object in the data folder, written whole and atomically at
// every change, open to its owner alone. Keys this version does not know, written by a newer one
// or by another feature, are kept as they are. A missing or damaged file reads as no settings.
class SettingsFile {
public:
    explicit SettingsFile(QString path);

    // Reads the file again.
    void reload();

    bool flag(const QString& key, bool fallback) const;
    qint64 number(const QString& key, qint64 fallback) const;
    QString text(const QString& key, const QString& fallback = QString()) const;
    bool contains(const QString& key) const { return values_.contains(key); }

    // Sets one value and writes the file. Throws Failure, keeping the value as it was, when the
    // file cannot be written.
    void set(const QString& key, const JsonValue& value);
    void remove(const QString& key);

private:
    void write(const QJsonObject& values);

    const QString path_;
    QJsonObject values_;
};

// The settings of this process, in its data folder; read at the first use.
SettingsFile& app_settings();
