#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The messages of the SSH agent protocol that a login needs. A message here is its body: the
// type byte and what follows, without the 4-byte length that frames it on the wire.
namespace platform::windows::agent {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t FAILURE = 5;
constexpr std::uint8_t REQUEST_IDENTITIES = 11;
constexpr std::uint8_t IDENTITIES_ANSWER = 12;
constexpr std::uint8_t SIGN_REQUEST = 13;
constexpr std::uint8_t SIGN_RESPONSE = 14;

// The largest message either side accepts, as OpenSSH's agent does.
constexpr std::size_t MAX_MESSAGE = 256 * 1024;

struct Identity {
    Bytes key_blob;
    Bytes comment;
};

Bytes failure();
Bytes request_identities();
Bytes identities_answer(const std::vector<Identity>& identities);
// The identities of an answer; absent for anything else or a damaged answer.
std::optional<std::vector<Identity>> parse_identities_answer(const Bytes& message);
// The public key blob a sign request names; absent for anything else or a damaged request.
std::optional<Bytes> sign_request_key(const Bytes& message);

// The 4-byte big-endian length that frames a message on the wire.
Bytes length_prefix(std::size_t length);
std::uint32_t read_length(const std::uint8_t* prefix);

}  // namespace platform::windows::agent
