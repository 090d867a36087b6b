/*
 * Small file helpers for the secret-store tests. They read and write files in the data folder, put
 * the credential vault in place and read it back through the in-memory protection double, and turn
 * text into UTF-16LE bytes.
 */
#include "support/secret_files_fixture.h"

#include "common/constants.h"
#include "support/memory_secret_services.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray file_content(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put_file_content(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

void put_memory_vault(const QByteArray& json, const QString& user)
{
    put_file_content(constants().CREDENTIAL_VAULT, memory_protected_blob(json, user));
}

QByteArray memory_vault_text()
{
    MemoryDataProtection reader;
    const auto plain = reader.unprotect(file_content(constants().CREDENTIAL_VAULT));
    // A vault that cannot be unprotected gives a marker text instead of failing, so the problem
    // shows in the test output.
    return plain.ok() ? plain.value().data : QByteArray("<not readable>");
}

QByteArray utf16le_bytes(const QString& text)
{
    QByteArray bytes;
    for (const QChar ch : text) {
        // Low byte first, one pair per UTF-16 code unit, so a surrogate pair gives four bytes.
        bytes += char(ch.unicode() & 0xff);
        bytes += char(ch.unicode() >> 8);
    }
    return bytes;
}
