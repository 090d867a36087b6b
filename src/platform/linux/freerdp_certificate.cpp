/*
 * Reads a PEM certificate with OpenSSL, both to describe it for the user and to check it against
 * the system's certificate authorities. Each public function parses the PEM afresh through
 * read_pem, whose result frees the X509 when it goes out of scope. A description gives the SHA-256
 * fingerprint and the RFC 2253 subject and issuer. Verification first requires a non-CA
 * server-auth certificate, then sets the SSL-server purpose and the host, and runs
 * X509_verify_cert against the default trust paths with no extra chain.
 */
#include "platform/linux/freerdp_certificate.h"

#include <arpa/inet.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace platform::linux_backend {
namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

Certificate read_pem(const QByteArray& pem)
{
    // BIO_new_mem_buf reads pem in place without copying, so pem must outlive the BIO, which this
    // function frees.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()),
                                                  BIO_free);
    if (!bio)
        return nullptr;
    // Only the first certificate in the text is read; null means none could be parsed.
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

QString name_text(const X509_NAME* name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0)
        return QString();
    char* data = nullptr;
    // The BIO's buffer is read in place and copied into the QString before the BIO is freed.
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, int(length));
}

QString sha256_fingerprint(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!X509_digest(certificate, EVP_sha256(), digest, &length))
        return QString();
    // Each digest byte becomes two hex digits joined by colons, so SHA-256's 32 bytes give 95
    // characters.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length))
                                   .toHex(':')
                                   .toUpper());
}

bool is_address(const QByteArray& host)
{
    unsigned char address[16];
    // inet_pton returns 1 only for a well-formed address. The 16-byte buffer fits IPv6, and the
    // parsed value is discarded.
    return inet_pton(AF_INET, host.constData(), address) == 1 ||
           inet_pton(AF_INET6, host.constData(), address) == 1;
}

// Made out to a TLS server, not to a client, a mail address or an authority: only then does an
// authority's signature say anything about the server at the other end.
bool is_server_certificate(X509* certificate)
{
    const uint32_t flags = X509_get_extension_flags(certificate);
    // EXFLAG_XKUSAGE is set only when an extended key usage extension is present, so a certificate
    // without one fails.
    return (flags & EXFLAG_XKUSAGE) && (X509_get_extended_key_usage(certificate) & XKU_SSL_SERVER)
           && X509_check_ca(certificate) == 0;
}

// The subjectAltName must name `host`: an address only by an address entry, a name only by a
// name entry, never the subject's common name.
bool require_name(X509_VERIFY_PARAM* parameters, const QByteArray& host)
{
    if (host.isEmpty())
        return false;
    if (is_address(host))
        return X509_VERIFY_PARAM_set1_ip_asc(parameters, host.constData()) == 1;
    // Partial wildcards such as "w*.example.com" are refused, and the subject's common name is
    // never consulted.
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT
                                                    | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return X509_VERIFY_PARAM_set1_host(parameters, host.constData(), size_t(host.size())) == 1;
}

}  // namespace

std::optional<RdpServerCertificate> describe_certificate(const QByteArray& pem, const QString& host,
                                                         int port, bool gateway)
{
    const Certificate certificate = read_pem(pem);
    if (!certificate)
        return std::nullopt;
    RdpServerCertificate described;
    described.host = host;
    described.port = port;
    described.gateway = gateway;
    described.fingerprint = sha256_fingerprint(certificate.get());
    described.subject = name_text(X509_get_subject_name(certificate.get()));
    described.issuer = name_text(X509_get_issuer_name(certificate.get()));
    // A certificate whose digest cannot be computed is treated like one that does not parse.
    if (described.fingerprint.isEmpty())
        return std::nullopt;
    return described;
}

bool system_vouches_for(const QByteArray& pem, const QString& host)
{
    const Certificate certificate = read_pem(pem);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    // Any failed setup step, or a certificate not made out for a TLS server, yields false before
    // verification runs.
    if (!certificate || !store || !context || !is_server_certificate(certificate.get()) ||
        !X509_STORE_set_default_paths(store.get()) ||
        !X509_STORE_CTX_init(context.get(), store.get(), certificate.get(), nullptr))
        return false;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    // The purpose, the name requirement and chain verification must all succeed; with no untrusted
    // chain given, only the system store supplies issuers.
    return X509_VERIFY_PARAM_set_purpose(parameters, X509_PURPOSE_SSL_SERVER) == 1
           && require_name(parameters, host.toUtf8()) && X509_verify_cert(context.get()) == 1;
}

}  // namespace platform::linux_backend
