#pragma once

#include <QByteArray>
#include <QString>

// The server side of a SOCKS5 client's handshake (RFC 1928) on a dynamic tunnel: the greeting,
// with no authentication (the listener is this machine's own, on loopback unless the user chose
// otherwise), then one CONNECT request to an IPv4 or IPv6 address or a domain name, which the
// SSH server resolves. Other commands and authentication methods are refused with their replies.
class Socks5Handshake {
public:
    enum class State { greeting, request, ready, failed };

    // Reply codes of RFC 1928.
    static constexpr char SUCCEEDED = 0x00;
    static constexpr char GENERAL_FAILURE = 0x01;
    static constexpr char COMMAND_NOT_SUPPORTED = 0x07;
    static constexpr char ADDRESS_TYPE_NOT_SUPPORTED = 0x08;

    // Takes what the client sent from the front of `input` as far as it reads, and gives what
    // to send back; more input is needed while the state stays greeting or request.
    QByteArray take(QByteArray& input);
    State state() const { return state_; }
    // The target of the CONNECT request, once ready.
    const QString& host() const { return host_; }
    int port() const { return port_; }

    // The reply to a CONNECT request: success or the failure code, with an empty bound address.
    static QByteArray reply(char code);

private:
    QByteArray take_greeting(QByteArray& input);
    QByteArray take_request(QByteArray& input);

    State state_ = State::greeting;
    QString host_;
    int port_ = 0;
};
