/*
 * Turns the numbers of a PuTTY key into PEM text that the SSH client reads. For Ed25519 it builds
 * OpenSSH's openssh-key-v1 body by hand out of big-endian lengths and SSH wire strings, pads it
 * and wraps it in Base64 lines. For RSA it hands the six numbers to OpenSSL, which builds the key,
 * checks it and writes PKCS#1 PEM. Buffers that hold private material are SecretBytes, and OpenSSL
 * objects sit in unique_ptrs with their own free functions, so a thrown Failure releases them too.
 * Both PEM results end with one zero byte.
 */
#include "ssh/ppk_keys.h"

#include "common/failure.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <memory>

namespace {

// Calls the OpenSSL free function given as a template argument, so each unique_ptr below releases
// its object with the matching call; Bignum uses BN_clear_free, which wipes the number before
// freeing it.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* value) const { Free(value); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PkeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_clear_free>>;
using BignumContext = std::unique_ptr<BN_CTX, Deleter<BN_CTX, BN_CTX_free>>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// sizeof counts the zero, so 15 bytes go into the body: the 14 letters and the terminating zero.
const char OPENSSH_MAGIC[] = "openssh-key-v1";  // written with its terminating zero
const int OPENSSH_BLOCK = 8;
// 48 bytes are 16 groups of three, and each group becomes four Base64 characters: 48 / 3 * 4 = 64.
const std::size_t PEM_LINE_BYTES = 48;  // 64 Base64 characters a line

// Most significant byte first: 11 is written as 00 00 00 0B.
void append_u32(SecretBytes& out, quint32 value)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                    static_cast<unsigned char>(value >> 16),
                                    static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value)};
    out.append(bytes, 4);
}

// An SSH wire string is a four-byte big-endian length followed by the bytes, so 5 bytes become 9.
void append_string(SecretBytes& out, const unsigned char* data, std::size_t size)
{
    append_u32(out, quint32(size));
    out.append(data, size);
}

void append_string(SecretBytes& out, const QByteArray& bytes)
{
    append_string(out, reinterpret_cast<const unsigned char*>(bytes.constData()),
                  std::size_t(bytes.size()));
}

// PEM text with a terminating zero, which is how the SSH client takes it.
SecretBytes pem(const char* label, const SecretBytes& body)
{
    SecretBytes text;
    const QByteArray begin = QByteArray("-----BEGIN ") + label + "-----\n";
    text.append(begin.constData(), std::size_t(begin.size()));
    // EVP_EncodeBlock also writes a zero after the characters, so a full line needs 65 bytes; its
    // return value leaves that zero out.
    SecretBytes line(PEM_LINE_BYTES / 3 * 4 + 1);
    for (std::size_t at = 0; at < body.size(); at += PEM_LINE_BYTES) {
        // The last chunk may be short: a 100-byte body goes out as 48, 48 and 4 bytes, giving
        // lines of 64, 64 and 8 characters.
        const std::size_t chunk = std::min<std::size_t>(PEM_LINE_BYTES, body.size() - at);
        const int written = EVP_EncodeBlock(line.data(), body.data() + at, int(chunk));
        text.append(line.data(), std::size_t(written));
        text.append("\n", 1);
    }
    const QByteArray end = QByteArray("-----END ") + label + "-----\n";
    // The + 1 also copies the zero that ends the QByteArray's data.
    text.append(end.constData(), std::size_t(end.size()) + 1);
    return text;
}

Bignum bignum(const unsigned char* data, std::size_t size)
{
    Bignum number(BN_bin2bn(data, int(size), nullptr));
    if (!number)
        throw Failure("Out of memory for the PPK key numbers");
    return number;
}

Bignum bignum(const QByteArray& bytes)
{
    return bignum(reinterpret_cast<const unsigned char*>(bytes.constData()),
                  std::size_t(bytes.size()));
}

Bignum bignum(const SecretBytes& bytes) { return bignum(bytes.data(), bytes.size()); }

// d mod (prime - 1), one of the CRT exponents PuTTY does not store.
Bignum crt_exponent(const BIGNUM* d, const BIGNUM* prime, BN_CTX* context)
{
    Bignum less_one(BN_dup(prime));
    Bignum result(BN_new());
    // A prime of 1 leaves a zero modulus and fails here before any division. Example: d = 23 and p
    // = 11 give 23 mod 10 = 3.
    if (!less_one || !result || !BN_sub_word(less_one.get(), 1) || BN_is_zero(less_one.get()) ||
        !BN_nnmod(result.get(), d, less_one.get(), context))
        throw Failure("The PPK RSA key has an invalid prime factor");
    return result;
}

}  // namespace

QByteArray ed25519_public_key(const SecretBytes& seed)
{
    // OpenSSL takes only a 32-byte seed for Ed25519, so any other size leaves key null and throws;
    // after the call, length holds the number of public-key bytes written.
    const Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(),
                                                seed.size()));
    unsigned char public_key[32];
    std::size_t length = sizeof public_key;
    if (!key || !EVP_PKEY_get_raw_public_key(key.get(), public_key, &length))
        throw Failure("The PPK Ed25519 private key cannot be used");
    return QByteArray(reinterpret_cast<const char*>(public_key), int(length));
}

SecretBytes openssh_ed25519_pem(const SecretBytes& seed, const QByteArray& public_key,
                                const QString& comment)
{
    const QByteArray type = "ssh-ed25519";
    SecretBytes public_blob;
    append_string(public_blob, type);
    append_string(public_blob, public_key);

    // The two equal check words only tell a wrong passphrase on encrypted files; any value does.
    quint32 check = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
    SecretBytes secret_part;
    append_u32(secret_part, check);
    append_u32(secret_part, check);
    append_string(secret_part, type);
    append_string(secret_part, public_key);
    // OpenSSH keeps the private key as 64 bytes: the 32-byte seed followed by the 32-byte public
    // key.
    SecretBytes pair(seed.data(), seed.size());
    pair.append(reinterpret_cast<const unsigned char*>(public_key.constData()),
                std::size_t(public_key.size()));
    append_string(secret_part, pair.data(), pair.size());
    append_string(secret_part, comment.toUtf8());
    // Padding bytes count up from 1 until the length is a multiple of 8: a 61-byte section gets 1,
    // 2 and 3 to reach 64, and one already at a multiple of 8 gets none.
    for (unsigned char pad = 1; secret_part.size() % OPENSSH_BLOCK != 0; ++pad)
        secret_part.append(&pad, 1);

    SecretBytes body;
    body.append(OPENSSH_MAGIC, sizeof OPENSSH_MAGIC);
    append_string(body, QByteArray("none"));  // cipher
    append_string(body, QByteArray("none"));  // key derivation
    append_string(body, QByteArray());        // key derivation options
    append_u32(body, 1);                      // number of keys
    append_string(body, public_blob.data(), public_blob.size());
    append_string(body, secret_part.data(), secret_part.size());
    return pem("OPENSSH PRIVATE KEY", body);
}

// Builds the key from the numbers through an OpenSSL parameter list, with dp and dq derived from
// d, p and q, then checks it and writes it out; each step throws its own text on failure.
SecretBytes rsa_pkcs1_pem(const QByteArray& e, const QByteArray& n, const SecretBytes& d,
                          const SecretBytes& p, const SecretBytes& q, const SecretBytes& iqmp)
{
    const BignumContext context(BN_CTX_new());
    const Bignum bn_e = bignum(e), bn_n = bignum(n), bn_d = bignum(d), bn_p = bignum(p),
                 bn_q = bignum(q), bn_iqmp = bignum(iqmp);
    const Bignum dp = crt_exponent(bn_d.get(), bn_p.get(), context.get());
    const Bignum dq = crt_exponent(bn_d.get(), bn_q.get(), context.get());
    const ParamBuilder builder(OSSL_PARAM_BLD_new());
    if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn_iqmp.get()))
        throw Failure("Out of memory for the PPK RSA key");
    const Params params(OSSL_PARAM_BLD_to_param(builder.get()));
    const PkeyContext from_data(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    if (!params || !from_data || EVP_PKEY_fromdata_init(from_data.get()) <= 0 ||
        EVP_PKEY_fromdata(from_data.get(), &made, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        throw Failure("The PPK RSA key numbers do not form a key");
    const Pkey key(made);
    const PkeyContext checking(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    // Checks that the private numbers agree with the public ones, so numbers that parse but do not
    // belong together are refused.
    if (!checking || EVP_PKEY_pairwise_check(checking.get()) <= 0)
        throw Failure("The PPK RSA key is not consistent");
    // A memory BIO for secrets wipes its buffer when freed.
    const Bio out(BIO_new(BIO_s_secmem()));
    // The traditional writer gives PKCS#1 text, "BEGIN RSA PRIVATE KEY", and the null cipher
    // leaves it unencrypted.
    if (!out || !PEM_write_bio_PrivateKey_traditional(out.get(), key.get(), nullptr, nullptr, 0,
                                                      nullptr, nullptr))
        throw Failure("The PPK RSA key cannot be written as PEM text");
    char* text = nullptr;
    // text points into the BIO's own buffer, which is freed along with out, so the bytes are
    // copied into result first.
    const long length = BIO_get_mem_data(out.get(), &text);
    SecretBytes result(reinterpret_cast<const unsigned char*>(text), std::size_t(length));
    result.append("", 1);  // the terminating zero the SSH client reads up to
    return result;
}
