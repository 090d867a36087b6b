#include "common/failure.h"
#include "ssh/ppk_file.h"
#include "ssh/ppk_loader.h"
#include "support/ppk_writer.h"
#include "support/test_environment.h"

#include <QRandomGenerator>

// Feeds thousands of damaged PPK files to the loader. Every one must either fail with a text or
// load the very key it started from; the sanitizer build catches memory faults on the way.
class PpkFuzzTest : public QObject {
    Q_OBJECT
private slots:
    void mutated_files_fail_cleanly();
};

namespace {

const int SAMPLES = 3000;

struct Seed {
    QByteArray file;
    QString passphrase;
    QString public_line;
};

QByteArray mutated(QByteArray file, QRandomGenerator& random)
{
    static const QByteArray interesting = "\r\n: =+/-0123456789AZaz\xff\x00";
    const int steps = 1 + int(random.bounded(3));
    for (int step = 0; step < steps && !file.isEmpty(); ++step) {
        const int at = int(random.bounded(file.size()));
        switch (random.bounded(7)) {
        case 0: file[at] = char(file[at] ^ (1 << random.bounded(8))); break;
        case 1: file[at] = interesting[int(random.bounded(interesting.size()))]; break;
        case 2: file.insert(at, interesting[int(random.bounded(interesting.size()))]); break;
        case 3: file.remove(at, 1 + int(random.bounded(40))); break;
        case 4: file.truncate(at); break;
        case 5: {
            // Repeats a whole line elsewhere, as a duplicated header or Base64 line.
            const int start = file.lastIndexOf('\n', at) + 1;
            const int end = file.indexOf('\n', at);
            const QByteArray line = file.mid(start, end < 0 ? -1 : end - start + 1);
            file.insert(int(random.bounded(file.size() + 1)), line);
            break;
        }
        default: {
            // Rewrites a number, the likeliest way to reach the count and Argon2 checks.
            const QByteArray number = QByteArray::number(qint64(random.bounded(200)) - 20);
            const int colon = file.indexOf(": ", at);
            if (colon >= 0) {
                const int end = file.indexOf('\n', colon);
                file.replace(colon + 2, (end < 0 ? file.size() : end) - colon - 2, number);
            }
            break;
        }
        }
    }
    return file;
}

// Argon2 costs are set by the file and paid in full; the fuzzer keeps them small.
bool affordable(const QByteArray& file)
{
    for (const QString& line : ppk_lines(QString::fromUtf8(file))) {
        for (const char* name : {"Argon2-Memory: ", "Argon2-Passes: ", "Argon2-Parallelism: "}) {
            if (!line.startsWith(name))
                continue;
            const std::optional<qint64> value = ppk_whole_number(line.mid(int(strlen(name))));
            if (value && *value > 256)
                return false;
        }
    }
    return true;
}

}  // namespace

void PpkFuzzTest::mutated_files_fail_cleanly()
{
    std::vector<Seed> seeds;
    const ppk_writer::Ed25519Pair pair = ppk_writer::ed25519_pair();
    ppk_writer::Contents ed25519;
    ed25519.public_blob = ppk_writer::ed25519_public_blob(pair.public_key);
    ed25519.private_blob = ppk_writer::wire_mpint(pair.seed);
    const QString ed25519_line = "ssh-ed25519 " + QString::fromLatin1(ed25519.public_blob.toBase64());
    seeds.push_back({ppk_writer::file(ed25519), QString(), ed25519_line});
    ppk_writer::Contents locked = ed25519;
    locked.encryption = "aes256-cbc";
    locked.passphrase = "fuzz";
    locked.memory = 8;
    seeds.push_back({ppk_writer::file(locked), "fuzz", ed25519_line});
    const ppk_writer::RsaNumbers numbers = ppk_writer::rsa_numbers(1024);
    ppk_writer::Contents rsa;
    rsa.algorithm = "ssh-rsa";
    rsa.public_blob = ppk_writer::rsa_public_blob(numbers);
    rsa.private_blob = ppk_writer::rsa_private_blob(numbers);
    seeds.push_back({ppk_writer::file(rsa), QString(),
                     "ssh-rsa " + QString::fromLatin1(rsa.public_blob.toBase64())});
    for (const Seed& seed : seeds)
        QCOMPARE(load_ppk_key_from_bytes(seed.file, seed.passphrase).public_openssh(), seed.public_line);

    QRandomGenerator random(20261216);
    int loaded = 0;
    int refused_by_mac = 0;
    int tried = 0;
    for (int sample = 0; sample < SAMPLES; ++sample) {
        const Seed& seed = seeds[std::size_t(sample) % seeds.size()];
        const QByteArray file = mutated(seed.file, random);
        if (!affordable(file))
            continue;
        ++tried;
        try {
            const QString line = load_ppk_key_from_bytes(file, seed.passphrase).public_openssh();
            // The MAC covers everything a key is made from, so a file that still loads holds
            // the same key.
            QCOMPARE(line, seed.public_line);
            ++loaded;
        } catch (const Failure& failure) {
            QVERIFY(!failure.text().isEmpty());
            if (failure.text() == "Incorrect PPK passphrase or damaged key")
                ++refused_by_mac;
        }
    }
    QVERIFY(tried > SAMPLES * 9 / 10);
    QVERIFY(refused_by_mac > 0);
    QVERIFY(loaded < tried);
}

KESTRUNE_GUILESS_TEST_MAIN(PpkFuzzTest)
#include "test_ppk_fuzz.moc"
