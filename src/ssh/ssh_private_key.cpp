/*
 * Loads private keys through libssh and wraps each in a shared handle that frees it with
 * ssh_key_free once the last copy goes. from_pem and from_file import with a callback that refuses
 * any passphrase prompt, so an encrypted key without a passphrase fails with a Failure instead of
 * waiting for input; public_openssh exports the public half as "type base64".
 */
#include "ssh/ssh_private_key.h"

#include "common/failure.h"

#include <libssh/libssh.h>

#include <QFileInfo>

namespace {

// Without a passphrase OpenSSL would otherwise ask for one on the terminal, if there is one.
int refuse_passphrase_prompt(const char*, char*, size_t, int, int, void*) { return -1; }

}  // namespace

SshPrivateKey::SshPrivateKey(ssh_key_struct* key) : key_(key, ssh_key_free) {}

SshPrivateKey SshPrivateKey::from_pem(const char* pem)
{
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(pem, nullptr, refuse_passphrase_prompt,
                                      nullptr, &key) != SSH_OK)
        throw Failure("The SSH client cannot read the private key");
    return SshPrivateKey(key);
}

SshPrivateKey SshPrivateKey::from_file(const QString& path, const QByteArray* passphrase)
{
    // Checked first, so a missing path gets its own message rather than the general one below.
    if (!QFileInfo(path).isFile())
        throw Failure(QString("Key file not found: %1").arg(path));
    ssh_key key = nullptr;
    // With a null passphrase an encrypted file fails here, since the callback returns -1.
    if (ssh_pki_import_privkey_file(QFile::encodeName(path).constData(),
                                    passphrase ? passphrase->constData() : nullptr,
                                    refuse_passphrase_prompt, nullptr, &key) != SSH_OK)
        throw Failure(QString("Cannot load the key file %1: it is not a private key the SSH "
                              "client can read, or its passphrase is wrong or missing")
                          .arg(path));
    return SshPrivateKey(key);
}

QString SshPrivateKey::public_openssh() const
{
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key_.get(), &base64) != SSH_OK)
        throw Failure("The public half of the private key cannot be read");
    const QString text = QString("%1 %2").arg(
        QString::fromLatin1(ssh_key_type_to_char(ssh_key_type(key_.get()))),
        QString::fromLatin1(base64));
    // The text is built from copies, so the libssh buffer is freed afterwards.
    ssh_string_free_char(base64);
    return text;
}
