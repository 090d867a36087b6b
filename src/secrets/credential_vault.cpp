#include "secrets/credential_vault.h"

#include "common/atomic_file.h"
#include "common/constants.h"
#include "common/failure.h"
#include "common/json_text.h"
#include "platform/data_protection.h"
#include "platform/file_lock.h"
#include "secrets/secret_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

namespace {

QString vault_description() { return constants().APP_NAME + " encrypted credentials"; }

// Another copy holds the lock for one read, encryption and write; the encryption may wait on
// the desktop keyring for as long as its own time-out.
constexpr int VAULT_LOCK_TIMEOUT_MS = 15000;

QString vault_lock_file() { return QDir(constants().DATA_DIR).filePath("credentials.lock"); }

void check_utf8(const QByteArray& bytes)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        throw Failure("The credential vault is not valid UTF-8 text.");
}

// Any JSON value. QJsonDocument reads only an object or an array at the top, so text it refuses
// is read again as the only item of an array to tell a lone string or number from broken JSON.
QJsonValue parse_json_value(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    QJsonParseError wrapped_error{};
    const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]", &wrapped_error).array();
    if (wrapped_error.error == QJsonParseError::NoError && wrapped.size() == 1)
        return wrapped.at(0);
    throw Failure("The credential vault is not valid JSON: " + error.errorString());
}

}  // namespace

CredentialVault read_credential_vault()
{
    const QString path = constants().CREDENTIAL_VAULT;
    if (!QFileInfo::exists(path))
        return {};
    const platform::UnprotectedData plain =
        value_or_throw(platform::data_protection().unprotect(read_whole_file(path)));
    check_utf8(plain.data);
    const QJsonValue value = parse_json_value(plain.data);
    CredentialVault vault;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.value().isString())
            vault.insert(it.key(), it.value().toString());
    }
    return vault;
}

QByteArray credential_vault_text(const CredentialVault& value)
{
    JsonObject object;
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.emplace_back(it.key(), it.value());
    return json_text::one_line(object);
}

void write_credential_vault(const CredentialVault& value)
{
    make_data_dir();
    const QByteArray blob = value_or_throw(
        platform::data_protection().protect(credential_vault_text(value), vault_description()));
    // Written through a temporary so a crash never leaves half a vault.
    write_file_atomically(constants().CREDENTIAL_VAULT, blob);
}

void update_credential_vault(const std::function<bool(CredentialVault&)>& change)
{
    make_data_dir();
    const std::shared_ptr<platform::FileLock> lock =
        value_or_throw(platform::FileLock::take(vault_lock_file(), VAULT_LOCK_TIMEOUT_MS));
    CredentialVault vault = read_credential_vault();
    if (change(vault))
        write_credential_vault(vault);
}
