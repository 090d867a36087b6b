/*
 * Tests PPK key loading: ppk_lines splitting text into lines, ppk_field reading length-prefixed
 * fields, and load_ppk_key_from_bytes and load_ppk_key on files built by ppk_writer. The expected
 * value of each row is either the loaded key's public OpenSSH line or the exact failure text, and
 * load turns both outcomes into one string so a single QCOMPARE covers them. initTestCase makes
 * the keys once; the data functions build a good file and alter it with edited and line_after.
 */
#include "common/failure.h"
#include "ssh/ppk_file.h"
#include "ssh/ppk_loader.h"
#include "support/failure_text.h"
#include "support/ppk_writer.h"
#include "support/test_environment.h"

#include <QFile>
#include <QTemporaryDir>

using ppk_writer::Contents;
using ppk_writer::wire_mpint;
using ppk_writer::wire_string;

namespace {

// The public line of the loaded key, or the failure's text.
QString load(const QByteArray& bytes, const QString& passphrase)
{
    // Only Failure is caught; any other exception escapes and fails the test.
    try {
        return load_ppk_key_from_bytes(bytes, passphrase).public_openssh();
    } catch (const Failure& failure) {
        return failure.text();
    }
}

QByteArray edited(QByteArray file, const QByteArray& from, const QByteArray& to)
{
    // Only the first occurrence is replaced. When from is not found, the result is a marker text
    // rather than the unchanged file, so a stale edit makes its row fail instead of quietly
    // testing the good file.
    const int at = file.indexOf(from);
    if (at < 0)
        return "edit failed: " + from;
    return file.replace(at, from.size(), to);
}

// The line that follows the header line `name`.
QByteArray line_after(const QByteArray& file, const QByteArray& name)
{
    // Takes the text from the first line end after the first occurrence of name up to the next
    // line end. Because name can be any text, 726 passes a whole Base64 line to get the line after
    // it.
    const int header = file.indexOf(name);
    const int start = file.indexOf('\n', header) + 1;
    return file.mid(start, file.indexOf('\n', start) - start);
}

}  // namespace

class PpkLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void line_splitting_data();
    void line_splitting();
    void field_reader();
    void ed25519_files_data();
    void ed25519_files();
    void encrypted_files_data();
    void encrypted_files();
    void rsa_files_data();
    void rsa_files();
    void reads_from_a_path();

private:
    Contents ed25519_contents() const;
    QByteArray ed25519_file() const { return ppk_writer::file(ed25519_contents()); }
    QString ed25519_line() const
    {
        // The public line every good Ed25519 row expects, built from pair_.
        return "ssh-ed25519 " + QString::fromLatin1(ppk_writer::ed25519_public_blob(pair_.public_key).toBase64());
    }

    ppk_writer::Ed25519Pair pair_;
    // Used only by the "scalar of 31 bytes" row.
    ppk_writer::Ed25519Pair short_pair_;
    // Supplies a public key that does not belong to pair_ for the mismatch row.
    ppk_writer::Ed25519Pair other_pair_;
    ppk_writer::RsaNumbers rsa_;
};

// Runs once before every data function, so key generation is shared by all rows.
void PpkLoaderTest::initTestCase()
{
    pair_ = ppk_writer::ed25519_pair();
    short_pair_ = ppk_writer::ed25519_pair(1);
    other_pair_ = ppk_writer::ed25519_pair();
    rsa_ = ppk_writer::rsa_numbers();
}

Contents PpkLoaderTest::ed25519_contents() const
{
    Contents c;
    c.public_blob = ppk_writer::ed25519_public_blob(pair_.public_key);
    // The seed is written as an mpint, the form the loader's scalar checks are tested against
    // below.
    c.private_blob = wire_mpint(pair_.seed);
    return c;
}

void PpkLoaderTest::line_splitting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    // LF, CR LF and a lone CR each end a line. "\n\r" counts as two ends. One final line end makes
    // no empty last line but a second one does. Empty text has no lines. Vertical tab, form feed
    // and U+2028 are ordinary text.
    QTest::newRow("LF") << "a\nb\n" << QStringList{"a", "b"};
    QTest::newRow("CR LF") << "a\r\nb\r\n" << QStringList{"a", "b"};
    QTest::newRow("CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("mixed, empty lines kept") << "a\n\r\nb\r\rc" << QStringList{"a", "", "b", "", "c"};
    QTest::newRow("LF CR is two ends") << "a\n\rb" << QStringList{"a", "", "b"};
    QTest::newRow("one empty line at the end") << "a\n\n" << QStringList{"a", ""};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("other separators are text") << "a\x0b\x0c" "b\u2028c" << QStringList{"a\x0b\x0c" "b\u2028c"};
}

void PpkLoaderTest::line_splitting()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(ppk_lines(text), lines);
}

void PpkLoaderTest::field_reader()
{
    // "abc" as a length-prefixed string takes 7 bytes. It is followed by a length field claiming 9
    // bytes, and only "xyz" comes after that, 14 bytes in all.
    const QByteArray blob = wire_string("abc") + QByteArray::fromHex("00000009") + "xyz";
    // The first field's 4-byte length is 3, so it reads bytes 4 to 6 and the next offset is 7.
    const auto [first, next] = ppk_field(blob, 0);
    QCOMPARE(first, QByteArray("abc"));
    QCOMPARE(next, qint64(7));
    // A length past the end gives what remains, and the offset past the declared length.
    const auto [second, after] = ppk_field(blob, next);
    QCOMPARE(second, QByteArray("xyz"));
    // 20 is 7 + 4 + 9: the offset past the declared length, beyond the 14 bytes that exist.
    QCOMPARE(after, qint64(20));
    // From offset 11 only 3 bytes remain and from 12 only 2, too few for a 4-byte length; 20 is
    // past the end.
    for (const qint64 offset : {qint64(11), qint64(12), qint64(20)}) {
        QString failure;
        try {
            ppk_field(blob, offset);
        } catch (const Failure& f) {
            failure = f.text();
        }
        QCOMPARE(failure, QString("The PPK key data ends too early"));
    }
}

void PpkLoaderTest::ed25519_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("expected");  // the loaded key's public line, or the failure
    const QByteArray good = ed25519_file();
    const QString loaded = ed25519_line();
    const QString damaged = "Incorrect PPK passphrase or damaged key";
    const QString version = "Only PuTTY PPK version 3 is supported";
    // The 64 hex digits after "Private-MAC: ", which is 13 characters long.
    const QByteArray mac = good.mid(good.indexOf("Private-MAC: ") + 13, 64);
    // private_line is the single Base64 line of the private block. public_first is the first of
    // the two public lines, and public_block is the whole public header with both of its lines.
    const QByteArray private_line = line_after(good, "Private-Lines: 1");
    const QByteArray public_first = line_after(good, "Public-Lines: 2");
    const QByteArray public_block =
        "Public-Lines: 2\n" + public_first + "\n" + line_after(good, public_first) + "\n";

    QTest::newRow("unencrypted, no passphrase") << good << QString() << loaded;
    // An unencrypted file ignores whatever passphrase is given.
    QTest::newRow("unencrypted, some passphrase") << good << "whatever" << loaded;
    QTest::newRow("CR LF line ends") << QByteArray(good).replace("\n", "\r\n") << QString() << loaded;
    QTest::newRow("CR line ends") << QByteArray(good).replace("\n", "\r") << QString() << loaded;
    // chopped(1) drops the final line end.
    QTest::newRow("no line end at the end") << good.chopped(1) << QString() << loaded;
    // The MAC's hex digits are compared without regard to case.
    QTest::newRow("upper-case MAC") << edited(good, mac, mac.toUpper()) << QString() << loaded;
    // A blank, an asterisk and a tab inside a Base64 line are skipped as characters outside the
    // alphabet.
    QTest::newRow("foreign characters in Base64")
        << edited(good, private_line, private_line.left(10) + " *\t" + private_line.mid(10))
        << QString() << loaded;
    // With a repeated header the last copy counts. The MAC was computed over "test key", so only
    // the file whose last Comment holds that value loads.
    QTest::newRow("later Comment wins")
        << edited(good, "Comment: test key\n", "Comment: first\nComment: test key\n") << QString() << loaded;
    QTest::newRow("earlier Comment loses")
        << edited(good, "Comment: test key\n", "Comment: test key\nComment: later\n") << QString() << damaged;
    // Unknown header names are ignored, even when their value holds a further ": ".
    QTest::newRow("other headers ignored")
        << edited(good, "Comment:", "X-Anything: at all: here \nComment:") << QString() << loaded;
    // A blank line inside the counted block is one of its lines and adds nothing to the decoded
    // blob.
    QTest::newRow("blank line inside a block counts")
        << edited(good, "Public-Lines: 2\n" + public_first + "\n",
                  "Public-Lines: 3\n" + public_first + "\n\n")
        << QString() << loaded;
    // The MAC line moves before Private-Lines and the count becomes 9. The block takes the one
    // line that remains, and the MAC is still found, so header order is not fixed.
    QTest::newRow("count beyond the end takes what remains")
        << edited(edited(good, "Private-MAC: " + mac + "\n", QByteArray()),
                  "Private-Lines: 1\n", "Private-MAC: " + mac + "\nPrivate-Lines: 9\n")
        << QString() << loaded;

    Contents c = ed25519_contents();
    // Bytes after the scalar field are ignored.
    c.private_blob += "filler that nobody reads";
    QTest::newRow("filler after the scalar") << ppk_writer::file(c) << QString() << loaded;
    c = ed25519_contents();
    // The declared length is larger than the bytes that follow; ppk_field returns what remains, so
    // the key still loads.
    c.private_blob = QByteArray::fromHex("00000040") + pair_.seed;
    QTest::newRow("scalar length past the end") << ppk_writer::file(c) << QString() << loaded;
    c = ed25519_contents();
    // Leading zero bytes do not count toward the scalar's length.
    c.private_blob = wire_string(QByteArray(2, '\0') + pair_.seed);
    QTest::newRow("scalar with leading zero bytes") << ppk_writer::file(c) << QString() << loaded;
    c = ed25519_contents();
    c.public_blob = ppk_writer::ed25519_public_blob(short_pair_.public_key);
    c.private_blob = wire_mpint(short_pair_.seed);
    QTest::newRow("scalar of 31 bytes")
        << ppk_writer::file(c) << QString()
        << "ssh-ed25519 " + QString::fromLatin1(c.public_blob.toBase64());
    c = ed25519_contents();
    // A nonzero byte before the seed makes the scalar too long.
    c.private_blob = wire_string("\x01" + pair_.seed);
    QTest::newRow("scalar of 33 bytes")
        << ppk_writer::file(c) << QString() << "The PPK Ed25519 private key is longer than 32 bytes";
    c = ed25519_contents();
    c.public_blob = ppk_writer::ed25519_public_blob(other_pair_.public_key);
    // The private scalar is checked against the public blob, so a public key from another pair is
    // refused.
    QTest::newRow("public key of another key") << ppk_writer::file(c) << QString() << "PPK public/private key mismatch";
    c = ed25519_contents();
    c.private_blob = "abc";
    // Three bytes are too few for a field's 4-byte length.
    QTest::newRow("private blob too short") << ppk_writer::file(c) << QString() << "The PPK key data ends too early";
    c = ed25519_contents();
    c.algorithm = "ecdsa-sha2-nistp256";
    // ppk_writer computes the MAC over the altered contents, so the MAC passes and the failure
    // names the type.
    QTest::newRow("ECDSA with a right MAC")
        << ppk_writer::file(c) << QString() << "Unsupported PPK key type: ecdsa-sha2-nistp256";
    c = ed25519_contents();
    c.public_blob.clear();
    // The MAC over an empty blob matches, so the failure comes from reading the key.
    QTest::newRow("count 0 gives an empty blob")
        << edited(ppk_writer::file(c), "Public-Lines: 0\nPrivate", "Public-Lines: 0\nPrivate") << QString()
        << "The PPK key data ends too early";

    // Any file that does not begin with the version 3 tag followed by ": " gets the version text,
    // including one with a byte-order mark or with no blank after the colon.
    QTest::newRow("version 2") << edited(good, "File-3", "File-2") << QString() << version;
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + good << QString() << version;
    QTest::newRow("no blank after the tag") << edited(good, "File-3: ", "File-3:") << QString() << version;
    QTest::newRow("empty file") << QByteArray() << QString() << "The PPK file is empty";
    // A 0xff byte cannot occur in UTF-8.
    QTest::newRow("not UTF-8") << edited(good, "test key", "test \xff key") << QString()
                               << "The PPK file is not UTF-8 text";
    QTest::newRow("Encryption with a trailing blank")
        << edited(good, "Encryption: none", "Encryption: none ") << QString()
        << "Unsupported PPK encryption: none ";
    QTest::newRow("unknown Encryption") << edited(good, "Encryption: none", "Encryption: aes128-cbc")
                                        << QString() << "Unsupported PPK encryption: aes128-cbc";
    // Algorithm, comment and both blobs are covered by the MAC, so altering any of them gives the
    // generic damaged text.
    QTest::newRow("algorithm changed") << edited(good, "ssh-ed25519\n", "ssh-ed448\n") << QString() << damaged;
    QTest::newRow("comment changed") << edited(good, "test key", "test kez") << QString() << damaged;
    QTest::newRow("public blob changed")
        << edited(good, public_first, public_first.left(30) + (public_first[30] == 'A' ? "B" : "A") + public_first.mid(31))
        << QString() << damaged;
    QTest::newRow("private blob changed")
        << edited(good, private_line, private_line.left(20) + (private_line[20] == 'A' ? "B" : "A") + private_line.mid(21))
        << QString() << damaged;
    // A missing MAC gives the same text as a wrong one.
    QTest::newRow("MAC missing") << edited(good, "Private-MAC: " + mac + "\n", QByteArray()) << QString() << damaged;
    QTest::newRow("blank header line")
        << edited(good, "Comment:", "\nComment:") << QString()
        << "Line 3 of the PPK file is not a \"name: value\" header";
    // An extra line end adds an empty tenth line, which is read as a header line and refused.
    QTest::newRow("empty line after the last line end")
        << good + "\n" << QString() << "Line 10 of the PPK file is not a \"name: value\" header";
    // "-2" parses as a number and is refused as negative. "2 " is not parsed at all, because the
    // count is not trimmed.
    QTest::newRow("negative count") << edited(good, "Public-Lines: 2", "Public-Lines: -2") << QString()
                                    << "The PPK Public-Lines count -2 is negative";
    QTest::newRow("count with a blank") << edited(good, "Public-Lines: 2", "Public-Lines: 2 ") << QString()
                                        << "The PPK Public-Lines count \"2 \" is not a whole number";
    // One extra Base64 character leaves a length that no whole encoding can have.
    QTest::newRow("Base64 of a wrong length")
        << edited(good, private_line, private_line + "A") << QString()
        << "The PPK file holds Base64 data of a wrong length";
    QTest::newRow("no Public-Lines")
        << edited(good, public_block, QByteArray()) << QString() << "The PPK file has no Public-Lines line";
}

void PpkLoaderTest::ed25519_files()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, passphrase);
    QFETCH(QString, expected);
    QCOMPARE(load(file, passphrase), expected);
}

void PpkLoaderTest::encrypted_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("passphrase");
    QTest::addColumn<QString>("expected");
    const QString damaged = "Incorrect PPK passphrase or damaged key";
    // Every encrypted row starts from one aes256-cbc file with this passphrase. The edits below
    // show it carries Key-Derivation Argon2id, Argon2-Memory 64, Argon2-Passes 1 and
    // Argon2-Parallelism 1.
    Contents c = ed25519_contents();
    c.encryption = "aes256-cbc";
    c.passphrase = "correct horse";
    const QByteArray good = ppk_writer::file(c);
    QTest::newRow("right passphrase") << good << "correct horse" << ed25519_line();
    // A one-character difference and an empty passphrase give the same text as a damaged file, so
    // a wrong passphrase cannot be told apart from damage.
    QTest::newRow("wrong passphrase") << good << "correct horsE" << damaged;
    QTest::newRow("empty passphrase") << good << QString() << damaged;
    for (const QString& kdf : {"Argon2i", "Argon2d"}) {
        Contents variant = c;
        variant.kdf = kdf;
        QTest::newRow(qPrintable(kdf)) << ppk_writer::file(variant) << "correct horse" << ed25519_line();
    }
    Contents non_ascii = c;
    non_ascii.passphrase = "pässwörd ✓";
    // The passphrase reaches key derivation as UTF-8 bytes; both sides here use the same non-ASCII
    // text.
    QTest::newRow("passphrase as UTF-8") << ppk_writer::file(non_ascii) << "pässwörd ✓" << ed25519_line();
    Contents ecdsa = c;
    ecdsa.algorithm = "ecdsa-sha2-nistp256";
    // The type is checked only after decryption and the MAC, so only the right passphrase reaches
    // the type failure.
    QTest::newRow("ECDSA, right passphrase")
        << ppk_writer::file(ecdsa) << "correct horse" << "Unsupported PPK key type: ecdsa-sha2-nistp256";
    QTest::newRow("ECDSA, wrong passphrase") << ppk_writer::file(ecdsa) << "wrong" << damaged;
    // The derivation name is matched with case.
    QTest::newRow("unknown key derivation")
        << edited(good, "Key-Derivation: Argon2id", "Key-Derivation: argon2id") << "correct horse"
        << "Unsupported PPK key derivation: argon2id";
    QTest::newRow("no salt") << edited(good, "Argon2-Salt: ", "Argon2-Sal: ") << "correct horse"
                             << "The encrypted PPK file has no Argon2-Salt line";
    QTest::newRow("no key derivation") << edited(good, "Key-Derivation: ", "Key-Deriv: ") << "correct horse"
                                       << "The encrypted PPK file has no Key-Derivation line";
    // Dropping one digit of "00" leaves an odd number of hex digits.
    QTest::newRow("salt not hex") << edited(good, "Argon2-Salt: 00", "Argon2-Salt: 0") << "correct horse"
                                  << "The PPK Argon2-Salt is not hexadecimal";
    QTest::newRow("passes not a number") << edited(good, "Argon2-Passes: 1", "Argon2-Passes: one")
                                         << "correct horse"
                                         << "The PPK Argon2-Passes \"one\" is not a whole number";
    // Zero passes get past the file's limits and are refused by Argon2, whose own message is
    // passed on.
    QTest::newRow("passes refused by Argon2") << edited(good, "Argon2-Passes: 1", "Argon2-Passes: 0")
                                              << "correct horse"
                                              << "The PPK key derivation failed: Time cost is too small";
    // 4294967296 is one more than the largest 32-bit unsigned value, so the number is refused
    // before the limit check.
    QTest::newRow("memory out of range") << edited(good, "Argon2-Memory: 64", "Argon2-Memory: 4294967296")
                                         << "correct horse" << "The PPK Argon2-Memory 4294967296 is out of range";
    // A hostile file's cost is refused before anything is derived; the limits themselves pass on
    // to Argon2, which refuses the zero beside them before it allocates anything.
    QTest::newRow("memory above 1 GiB")
        << edited(good, "Argon2-Memory: 64", "Argon2-Memory: 1048577") << "correct horse"
        << "The PPK key asks for 1048577 KiB of Argon2 memory; at most 1048576 KiB (1 GiB) are allowed";
    // 4194304 KiB is 4 GiB, four times the limit.
    QTest::newRow("4 GiB of memory")
        << edited(good, "Argon2-Memory: 64", "Argon2-Memory: 4194304") << "correct horse"
        << "The PPK key asks for 4194304 KiB of Argon2 memory; at most 1048576 KiB (1 GiB) are allowed";
    QTest::newRow("passes above 1000") << edited(good, "Argon2-Passes: 1", "Argon2-Passes: 1001")
                                       << "correct horse"
                                       << "The PPK key asks for 1001 Argon2 passes; at most 1000 are allowed";
    // Memory exactly at the limit passes the file check; zero passes then makes Argon2 fail before
    // it allocates anything.
    QTest::newRow("1 GiB of memory is allowed")
        << edited(edited(good, "Argon2-Memory: 64", "Argon2-Memory: 1048576"), "Argon2-Passes: 1",
                  "Argon2-Passes: 0")
        << "correct horse" << "The PPK key derivation failed: Time cost is too small";
    // 1000 passes is exactly the limit; memory 0 makes Argon2 fail cheaply.
    QTest::newRow("1000 passes are allowed")
        << edited(edited(good, "Argon2-Memory: 64", "Argon2-Memory: 0"), "Argon2-Passes: 1",
                  "Argon2-Passes: 1000")
        << "correct horse" << "The PPK key derivation failed: Memory cost is too small";
    QTest::newRow("lanes above 64") << edited(good, "Argon2-Parallelism: 1", "Argon2-Parallelism: 65")
                                    << "correct horse"
                                    << "The PPK key asks for 65 Argon2 lanes; at most 64 are allowed";
    // A lane count Argon2 would take on its own is still refused by the file limit of 64.
    QTest::newRow("lanes at Argon2's own limit")
        << edited(good, "Argon2-Parallelism: 1", "Argon2-Parallelism: 16777215") << "correct horse"
        << "The PPK key asks for 16777215 Argon2 lanes; at most 64 are allowed";
    QTest::newRow("64 lanes are allowed")
        << edited(good, "Argon2-Parallelism: 1", "Argon2-Parallelism: 64") << "correct horse"
        << "The PPK key derivation failed: Memory cost is too small";
    const QByteArray stored = line_after(good, "Private-Lines: 1");
    // 20 bytes is not a multiple of 16, and the failure comes before any decryption.
    QTest::newRow("private data not in whole blocks")
        << edited(good, stored, QByteArray(20, 'x').toBase64()) << "correct horse"
        << "The encrypted PPK private data is not a whole number of 16-byte blocks";
}

void PpkLoaderTest::encrypted_files()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, passphrase);
    QFETCH(QString, expected);
    QCOMPARE(load(file, passphrase), expected);
}

void PpkLoaderTest::rsa_files_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");
    Contents c;
    c.algorithm = "ssh-rsa";
    c.public_blob = ppk_writer::rsa_public_blob(rsa_);
    c.private_blob = ppk_writer::rsa_private_blob(rsa_);
    const QString loaded = "ssh-rsa " + QString::fromLatin1(c.public_blob.toBase64());
    QTest::newRow("consistent") << ppk_writer::file(c) << loaded;
    // The blob must say what the file says, and hold nothing more than the key.
    Contents renamed = c;
    // The public blob holds the type string, then e, then n. Here the type string disagrees with
    // the file's algorithm.
    renamed.public_blob = wire_string("ssh-xyz") + wire_mpint(rsa_.e) + wire_mpint(rsa_.n);
    QTest::newRow("other type string in the blob")
        << ppk_writer::file(renamed) << "The PPK public key is not an ssh-rsa key";
    Contents longer = c;
    longer.public_blob = c.public_blob + wire_string("more");
    QTest::newRow("bytes after the numbers")
        << ppk_writer::file(longer) << "The PPK public key has bytes after its RSA numbers";
    // Even a single zero byte after n is refused.
    longer.public_blob = c.public_blob + QByteArray(1, '\0');
    QTest::newRow("one byte after the numbers")
        << ppk_writer::file(longer) << "The PPK public key has bytes after its RSA numbers";
    ppk_writer::RsaNumbers wrong = rsa_;
    // Flipping the lowest bit of iqmp's last byte leaves every other number intact, so only the
    // consistency check can catch it.
    wrong.iqmp[wrong.iqmp.size() - 1] = char(wrong.iqmp[wrong.iqmp.size() - 1] ^ 1);
    Contents broken = c;
    broken.private_blob = ppk_writer::rsa_private_blob(wrong);
    QTest::newRow("inconsistent iqmp") << ppk_writer::file(broken) << "The PPK RSA key is not consistent";
    wrong = rsa_;
    // 1 is refused as a prime factor before any consistency check is reported.
    wrong.p = QByteArray::fromHex("01");
    broken.private_blob = ppk_writer::rsa_private_blob(wrong);
    QTest::newRow("prime factor 1") << ppk_writer::file(broken) << "The PPK RSA key has an invalid prime factor";
}

void PpkLoaderTest::rsa_files()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    // RSA rows are unencrypted and loaded with an empty passphrase.
    QCOMPARE(load(file, QString()), expected);
}

void PpkLoaderTest::reads_from_a_path()
{
    // The directory and everything in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString path = dir.filePath("key.ppk");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ed25519_file());
    file.close();
    // Reading through a path gives the same key as loading the bytes.
    QCOMPARE(load_ppk_key(path).public_openssh(), ed25519_line());
    QString failure;
    try {
        load_ppk_key(dir.filePath("missing.ppk"), "x");
    } catch (const Failure& f) {
        failure = f.text();
    }
    // The failure names the path and appends the system's missing-file text from
    // missing_file_text.
    QCOMPARE(failure, "Cannot read the PPK file " + dir.filePath("missing.ppk") + ": " + missing_file_text());
}

KESTRUNE_GUILESS_TEST_MAIN(PpkLoaderTest)
#include "test_ppk_loader.moc"
