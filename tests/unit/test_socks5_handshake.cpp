/*
 * Tests Socks5Handshake, the server side of a SOCKS5 greeting and request. take reads from a
 * buffer the caller keeps, removes what it has parsed and returns the bytes to send back, while
 * state moves from request to ready or failed. Host and port are read only once ready. Table rows
 * feed whole inputs, one test feeds byte by byte, and the last checks the fixed reply layout.
 */
#include "ssh/socks5_handshake.h"
#include "support/test_environment.h"

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values)
        out += char(value);
    return out;
}

// Version 5, one method offered, method 0 (no authentication).
const QByteArray NO_AUTH_GREETING = bytes({5, 1, 0});

}  // namespace

class Socks5HandshakeTest : public QObject {
    Q_OBJECT
private slots:
    void handshakes_data();
    void handshakes();
    void input_in_pieces_reads_the_same();
    void replies_carry_the_code();
};

void Socks5HandshakeTest::handshakes_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("target");  // host|port once ready
    const int ready = int(Socks5Handshake::State::ready);
    const int failed = int(Socks5Handshake::State::failed);
    const int request = int(Socks5Handshake::State::request);
    const QByteArray accepted = bytes({5, 0});
    // Version 5, command 1 (CONNECT), reserved 0, address type 1 with four address bytes, then the
    // port high byte first: 0x15 * 256 + 0x38 = 5432.
    QTest::newRow("IPv4") << NO_AUTH_GREETING + bytes({5, 1, 0, 1, 10, 0, 0, 5, 0x15, 0x38})
                          << accepted << ready << "10.0.0.5|5432";
    QTest::newRow("IPv6") << NO_AUTH_GREETING + bytes({5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 80})
                          << accepted << ready << "2001:db8::1|80";
    // Address type 3 takes a length byte, here 9 for "localhost"; the port is 0x1f90 = 8080.
    QTest::newRow("domain name") << NO_AUTH_GREETING + bytes({5, 1, 0, 3, 9}) + "localhost" + bytes({0x1f, 0x90})
                                 << accepted << ready << "localhost|8080";
    // Method 0 is accepted from among three offered; with no request sent yet the state stays
    // request.
    QTest::newRow("no-auth among others") << bytes({5, 3, 2, 1, 0}) << accepted << request << "";
    QTest::newRow("greeting only") << NO_AUTH_GREETING << accepted << request << "";
    // With no acceptable method the answer is version 5 with 0xff, and the handshake fails.
    QTest::newRow("only user and password offered") << bytes({5, 1, 2}) << bytes({5, 0xff}) << failed << "";
    // A first byte other than 5 fails with no answer at all.
    QTest::newRow("SOCKS4 client") << bytes({4, 1, 0, 80, 10, 0, 0, 5, 0}) << QByteArray() << failed << "";
    // Command 2 (BIND) is refused with its own reply code after the method answer.
    QTest::newRow("BIND is not supported")
        << NO_AUTH_GREETING + bytes({5, 2, 0, 1, 10, 0, 0, 5, 0, 80})
        << accepted + Socks5Handshake::reply(Socks5Handshake::COMMAND_NOT_SUPPORTED) << failed << "";
    QTest::newRow("unknown address type")
        << NO_AUTH_GREETING + bytes({5, 1, 0, 9, 10, 0, 0, 5, 0, 80})
        << accepted + Socks5Handshake::reply(Socks5Handshake::ADDRESS_TYPE_NOT_SUPPORTED) << failed << "";
    QTest::newRow("name with a blank")
        << NO_AUTH_GREETING + bytes({5, 1, 0, 3, 5}) + "a b.c" + bytes({0, 80})
        << accepted + Socks5Handshake::reply(Socks5Handshake::GENERAL_FAILURE) << failed << "";
    QTest::newRow("port 0") << NO_AUTH_GREETING + bytes({5, 1, 0, 1, 10, 0, 0, 5, 0, 0})
                            << accepted + Socks5Handshake::reply(Socks5Handshake::GENERAL_FAILURE) << failed << "";
}

void Socks5HandshakeTest::handshakes()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, answer);
    QFETCH(int, state);
    QFETCH(QString, target);
    Socks5Handshake handshake;
    QByteArray left = input;
    QCOMPARE(handshake.take(left), answer);
    QCOMPARE(int(handshake.state()), state);
    if (handshake.state() == Socks5Handshake::State::ready) {
        QCOMPARE(QString("%1|%2").arg(handshake.host()).arg(handshake.port()), target);
        // These inputs end with the request, so a ready handshake has consumed every byte.
        QVERIFY(left.isEmpty());
    }
}

void Socks5HandshakeTest::input_in_pieces_reads_the_same()
{
    // Clients send their greeting and request in pieces of any size: byte by byte here.
    const QByteArray input = NO_AUTH_GREETING + bytes({5, 1, 0, 3, 11}) + "db.internal" + bytes({0x15, 0x38}) + "data";
    Socks5Handshake handshake;
    QByteArray received;
    QByteArray answers;
    for (const char byte : input) {
        received += byte;
        answers += handshake.take(received);
        if (handshake.state() == Socks5Handshake::State::ready)
            break;
    }
    // Calls on partial input return nothing, so the method answer appears once across all the
    // calls.
    QCOMPARE(answers, bytes({5, 0}));
    QCOMPARE(int(handshake.state()), int(Socks5Handshake::State::ready));
    QCOMPARE(handshake.host(), QString("db.internal"));
    QCOMPARE(handshake.port(), 5432);
}

void Socks5HandshakeTest::replies_carry_the_code()
{
    // Each reply is version 5, the code, reserved 0 and address type 1, then a zero IPv4 address
    // and a zero port.
    QCOMPARE(Socks5Handshake::reply(Socks5Handshake::SUCCEEDED), bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
    QCOMPARE(Socks5Handshake::reply(Socks5Handshake::GENERAL_FAILURE), bytes({5, 1, 0, 1, 0, 0, 0, 0, 0, 0}));
}

KESTRUNE_GUILESS_TEST_MAIN(Socks5HandshakeTest)
#include "test_socks5_handshake.moc"
