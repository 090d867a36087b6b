#include "secrets/credential_vault.h"

#include "common/constants.h"
#include "common/failure.h"
#include "common/json_text.h"
#include "platform/data_protection.h"
#include "secrets/secret_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextCodec>

#include <filesystem>
#include <system_error>

namespace {

QString vault_description() { return constants().APP_NAME + " encrypted credentials"; }

// The vault's file name with its extension replaced by ".tmp".
QString temporary_vault_file()
{
    const QFileInfo vault(constants().CREDENTIAL_VAULT);
    return QDir(vault.path()).filePath(vault.completeBaseName() + ".tmp");
}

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

// Replaces `to` by `from` in one step, also where `to` exists.
void rename_over(const QString& from, const QString& to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()),
                            std::filesystem::path(to.toStdU16String()), error);
    if (error)
        throw Failure(QString("Cannot replace %1: %2")
                          .arg(QDir::toNativeSeparators(to),
                               QString::fromLocal8Bit(error.message().c_str())));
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
    // Written through a temporary so a crash never leaves half a vault, and on the disk before
    // it takes the vault's name. A failed write removes it: it is a copy of every secret.
    const QString temporary = temporary_vault_file();
    try {
        write_whole_file(temporary, blob);
        rename_over(temporary, constants().CREDENTIAL_VAULT);
    } catch (const Failure&) {
        QFile::remove(temporary);
        throw;
    }
}
