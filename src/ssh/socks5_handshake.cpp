/*
 * Runs the server side of a SOCKS5 handshake as a state machine over bytes that may arrive in
 * pieces. take() may be called again as more data comes in. Each step reads only once its whole
 * message is buffered, removes that message from the input and moves on, so a greeting and a
 * request that arrive together are both handled in one call. On failure it returns the reply to
 * send, or nothing when the version byte is wrong.
 */
#include "ssh/socks5_handshake.h"

#include "profiles/host_name.h"

#include <QHostAddress>

namespace {

const char VERSION = 0x05;
const char NO_AUTHENTICATION = 0x00;
const char NO_ACCEPTABLE_METHOD = char(0xFF);
const char CONNECT = 0x01;
const char IPV4 = 0x01;
const char DOMAIN_NAME = 0x03;
const char IPV6 = 0x04;

quint8 byte_at(const QByteArray& bytes, int at) { return quint8(bytes.at(at)); }

}  // namespace

QByteArray Socks5Handshake::take(QByteArray& input)
{
    QByteArray out;
    if (state_ == State::greeting)
        out += take_greeting(input);
    if (state_ == State::request)
        out += take_request(input);
    return out;
}

QByteArray Socks5Handshake::take_greeting(QByteArray& input)
{
    if (input.size() < 2)
        return {};
    if (input.at(0) != VERSION) {
        state_ = State::failed;
        return {};
    }
    const int methods = byte_at(input, 1);
    // Example: 05 01 00 offers one method, no authentication; three bytes are taken and 05 00 is
    // returned.
    if (input.size() < 2 + methods)
        return {};
    const bool offered = input.mid(2, methods).contains(NO_AUTHENTICATION);
    input.remove(0, 2 + methods);
    state_ = offered ? State::request : State::failed;
    return QByteArray(1, VERSION) + (offered ? NO_AUTHENTICATION : NO_ACCEPTABLE_METHOD);
}

QByteArray Socks5Handshake::take_request(QByteArray& input)
{
    // Five bytes are the fewest that show the full size, since a domain name's length sits at
    // index 4.
    if (input.size() < 5)
        return {};
    if (input.at(0) != VERSION) {
        state_ = State::failed;
        return {};
    }
    const char command = input.at(1);
    const char type = input.at(3);
    int address_size = 0;
    if (type == IPV4)
        address_size = 4;
    else if (type == IPV6)
        address_size = 16;
    else if (type == DOMAIN_NAME)
        address_size = 1 + byte_at(input, 4);
    else {
        state_ = State::failed;
        return reply(ADDRESS_TYPE_NOT_SUPPORTED);
    }
    // The request is version, command, reserved and type, then the address, then two port bytes:
    // an IPv4 request is 10 bytes, and one for the name "a.io" is 11.
    const int size = 4 + address_size + 2;
    if (input.size() < size)
        return {};
    const QByteArray address = input.mid(4, address_size);
    port_ = byte_at(input, size - 2) << 8 | byte_at(input, size - 1);
    // The request is removed from the input even when its command is refused.
    input.remove(0, size);
    if (command != CONNECT) {
        state_ = State::failed;
        return reply(COMMAND_NOT_SUPPORTED);
    }
    if (type == IPV4) {
        host_ = QHostAddress(quint32(byte_at(address, 0)) << 24 | quint32(byte_at(address, 1)) << 16 |
                             quint32(byte_at(address, 2)) << 8 | quint32(byte_at(address, 3)))
                    .toString();
    } else if (type == IPV6) {
        host_ = QHostAddress(reinterpret_cast<const quint8*>(address.constData())).toString();
    } else {
        host_ = QString::fromUtf8(address.mid(1));
    }
    // The name goes to the SSH server as it is: only a plain host name is passed on.
    state_ = !is_plain_host_name(host_) || port_ == 0 ? State::failed : State::ready;
    return state_ == State::failed ? reply(GENERAL_FAILURE) : QByteArray();
}

QByteArray Socks5Handshake::reply(char code)
{
    // Version, code, reserved, an IPv4 address of 0.0.0.0 and port 0: what was bound is ours.
    QByteArray out(10, '\0');
    out[0] = VERSION;
    out[1] = code;
    out[3] = IPV4;
    return out;
}
