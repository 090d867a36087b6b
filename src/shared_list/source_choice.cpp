/*
 * Reads and writes where the server list comes from in the application settings, and builds the
 * ProfileSource that choice names. A database password is never written to the settings: keep()
 * stores the address with its password taken out, and puts the password in the secret store under
 * a target built from that address's label, where saved_password() looks it up again.
 * make_source() also gets the password as a separate argument.
 */
#include "shared_list/source_choice.h"

#include "common/constants.h"
#include "common/settings_file.h"
#include "pg/database_url.h"
#include "profiles/profile_file_source.h"
#include "profiles/shared_list_source.h"
#include "secrets/credential_store.h"

#include <QDir>

namespace {

const QString SOURCE_KEY = QStringLiteral("server_list_source");
const QString URL_KEY = QStringLiteral("shared_list_url");
const QString DATABASE_SOURCE = QStringLiteral("database");
const QString FILE_SOURCE = QStringLiteral("file");

// keep() builds the target from the address without its password, and saved() returns that same
// stored address, so saved_password() finds the secret that keep() wrote.
QString password_target(const QString& url)
{
    return "TolvaneKestrune/shared-list/" + database_url::label(url) + "/password";
}

QString data_file(const QString& name) { return QDir(constants().DATA_DIR).filePath(name); }

}  // namespace

SourceChoice SourceChoice::saved()
{
    SettingsFile& settings = app_settings();
    // Any stored text other than the database value reads as the file, including an empty one when
    // nothing is stored. The address is returned even for the file, so the dialog can offer it
    // again.
    return {settings.text(SOURCE_KEY) == DATABASE_SOURCE, settings.text(URL_KEY)};
}

void SourceChoice::keep(const QString& password) const
{
    SettingsFile& settings = app_settings();
    // For the file choice the stored address is left as it is, so switching back to a database
    // starts from the last one kept.
    if (database) {
        const QString kept_url = database_url::without_password(url);
        if (password.isEmpty())
            delete_secrets({password_target(kept_url)});
        else
            save_secret(password_target(kept_url), database_url::label(kept_url), password);
        settings.set(URL_KEY, kept_url);
    }
    // Both keys are written after the secret is saved or deleted, so if that step throws, the
    // settings are left unchanged.
    settings.set(SOURCE_KEY, database ? DATABASE_SOURCE : FILE_SOURCE);
}

QString SourceChoice::saved_password() const
{
    // A file choice or an empty address has no secret to look for. A secret that is missing also
    // gives an empty text.
    if (!database || url.isEmpty())
        return QString();
    return read_secret({password_target(url)}).value_or(QString());
}

std::unique_ptr<ProfileSource> SourceChoice::make_source(const QString& password) const
{
    if (!database)
        return std::make_unique<ProfileFileSource>(constants().CONNECTIONS_FILE, constants().OLD_DATA);
    // The shared list also gets two files in the data directory, passed as
    // SharedListSource::Files.
    return std::make_unique<SharedListSource>(
        database_url::without_password(url), password,
        SharedListSource::Files{data_file("shared_list_copy.json"), data_file("shared_list_personal.json")});
}

QString SourceChoice::description() const
{
    if (!database)
        return "The server list is this computer's profile file";
    return "The server list is the shared list at " + database_url::label(url);
}
