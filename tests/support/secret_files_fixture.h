#pragma once

#include <QByteArray>
#include <QString>

// Files of the data folder as the secret-store tests set them up and inspect them.

QByteArray file_content(const QString& path);
// Writes the file, creating its folder.
void put_file_content(const QString& path, const QByteArray& bytes);
// The credential vault, protected by the in-memory double for `user`, holding `json`.
void put_memory_vault(const QByteArray& json, const QString& user = "ann");
// The plain text inside the vault written through the in-memory double.
QByteArray memory_vault_text();
// UTF-16LE bytes of the text, as Credential Manager holds it.
QByteArray utf16le_bytes(const QString& text);
