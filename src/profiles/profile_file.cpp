#include "profiles/profile_file.h"

#include "common/failure.h"
#include "platform/private_files.h"
#include "profiles/profile_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTextCodec>

#include <algorithm>
#include <limits>

JsonValue profiles_json(const ConnectionList& connections)
{
    JsonArray array;
    array.reserve(std::size_t(connections.size()));
    for (const ConnectionPtr& c : connections)
        array.emplace_back(c->to_map());
    return JsonValue(std::move(array));
}

QByteArray profile_file_bytes(const ConnectionList& connections)
{
    return json_text::indented(profiles_json(connections));
}

namespace {

// Qt's own UTF-8 rules, piece by piece: the text of a large file is never held twice over.
bool is_utf8(const QByteArray& bytes)
{
    constexpr int PIECE = 1 << 16;
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    QTextCodec::ConverterState state;
    for (int at = 0; at < bytes.size(); at += PIECE) {
        codec->toUnicode(bytes.constData() + at, std::min(PIECE, bytes.size() - at), &state);
        if (state.invalidChars > 0)
            return false;
    }
    return state.remainingChars == 0;
}

// The file's bytes, with room behind them for the faster reader to read them in place.
QByteArray read_whole_file(QFile& file)
{
    const qint64 size = file.size();
    if (size <= 0 || size > std::numeric_limits<int>::max() - READING_PADDING)
        return file.readAll();
    QByteArray bytes;
    bytes.reserve(int(size) + READING_PADDING);
    bytes.resize(int(size));
    const qint64 got = file.read(bytes.data(), size);
    if (got < 0)
        throw Failure(file.errorString());
    bytes.resize(int(got));
    return bytes;
}

}  // namespace

ConnectionList parse_profiles(const QByteArray& bytes)
{
    if (!is_utf8(bytes))
        throw Failure("The profile file is not UTF-8 text");
    if (std::optional<ConnectionList> read = read_profiles_fast(bytes))
        return *read;
    return parse_profiles_with_qt(bytes);
}

ConnectionList parse_profiles_with_qt(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        throw Failure("The profile file is not a JSON list");
    ConnectionList connections;
    for (const QJsonValue& element : document.array()) {
        if (!element.isObject())
            throw Failure("The profile file holds an entry that is not a profile");
        connections.append(std::make_shared<Connection>(Connection::from_dict(element.toObject())));
    }
    return connections;
}

LoadedProfiles load_profile_file(const QString& path, const QString& legacy)
{
    const bool current_exists = QFileInfo::exists(path) || QFileInfo(path).isSymLink();
    const QString source = current_exists ? path : legacy;
    LoadedProfiles loaded;
    QFile file(source);
    if (!file.exists())
        return loaded;
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(file.errorString());
        loaded.connections = parse_profiles(read_whole_file(file));
        loaded.renewed_ids = renew_repeated_ids(loaded.connections);
    } catch (const Failure&) {
        loaded.connections.clear();
        // The legacy file is never written, so only the current one is at risk of being lost.
        if (current_exists)
            loaded.damaged_file = path;
    }
    return loaded;
}

int renew_repeated_ids(const ConnectionList& connections)
{
    // Ids key the saved secrets and the open sessions: two profiles sharing one would send one
    // server's password to the other's host.
    QSet<QString> seen;
    int renewed = 0;
    for (const ConnectionPtr& c : connections) {
        if (c->id.isEmpty() || seen.contains(c->id)) {
            c->id = new_profile_id();
            ++renewed;
        }
        seen.insert(c->id);
    }
    return renewed;
}

QString renewed_ids_text(int renewed)
{
    return renewed == 1 ? QString("Renewed 1 repeated or empty profile id")
                        : QString("Renewed %1 repeated or empty profile ids").arg(renewed);
}

QString set_aside_damaged_file(const QString& path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd'T'HHmmss'Z'");
    QString target = path + ".damaged-" + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + ".damaged-" + stamp + "-" + QString::number(n);
    QFile file(path);
    if (!file.exists())
        return QString();
    if (!file.rename(target))
        throw Failure(QString("Could not keep the damaged profile file: %1").arg(file.errorString()));
    // The copy keeps the mode of a file that may date from before the data folder was private.
    platform::restrict_to_owner(target);
    return target;
}
