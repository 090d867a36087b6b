/*
 * Checks pin_hash against fixed expected strings, one data row per typed PIN, covering digits, a
 * lone blank, empty text and text beyond ASCII. The existing comment gives the bytes the non-ASCII
 * row must be hashed from.
 */
#include "lock/pin_hash.h"
#include "support/test_environment.h"

class PinHashTest : public QObject {
    Q_OBJECT
private slots:
    void hash_of_typed_text_data();
    void hash_of_typed_text();
};

void PinHashTest::hash_of_typed_text_data()
{
    // Each row pairs typed text with the exact string pin_hash must return, 64 lower-case hex
    // digits, so case and length both count in the comparison.
    QTest::addColumn<QString>("pin");
    QTest::addColumn<QString>("hash");

    QTest::newRow("digits") << "2468" << "a1fb4e703a9ef1fa4936801721ff285a97ac85330856674412e054892afe6972";
    QTest::newRow("a single blank") << " " << "36a9e7f1c95b82ffb99743e0c5c4ce95d83c9a430aac59f84ef3cbfab6145068";
    QTest::newRow("empty") << "" << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    // UTF-8 bytes 50 c3 af 6e 20 e2 82 ac, not Latin-1 or UTF-16.
    QTest::newRow("beyond ASCII") << QString::fromUtf8("Pïn €")
                                  << "936f03014f98056d4f3a6ff16206caed181af2296d52694e282696e398de4e9c";
}

void PinHashTest::hash_of_typed_text()
{
    QFETCH(QString, pin);
    QFETCH(QString, hash);
    // QCOMPARE on QString compares whole strings; an upper-case result would fail even if the
    // digits matched.
    QCOMPARE(pin_hash(pin), hash);
}

KESTRUNE_GUILESS_TEST_MAIN(PinHashTest)
#include "test_pin_hash.moc"
