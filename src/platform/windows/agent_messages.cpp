/*
 * Builds and parses the few SSH agent message bodies a login needs. Parsing goes through Reader,
 * which walks a byte vector front to back and latches its good flag false on the first read past
 * the end, after which every read gives 0 or an empty vector, so callers read all fields and check
 * once at the end. Strings are a 4-byte big-endian length followed by that many bytes, the framing
 * that length_prefix writes and read_length reads.
 */
#include "platform/windows/agent_messages.h"

namespace platform::windows::agent {
namespace {

// Reads the wire forms in order and notes the first overrun; later reads then give nothing.
class Reader {
public:
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

    bool good() const { return good_; }
    bool at_end() const { return good_ && position_ == bytes_.size(); }

    std::uint8_t byte()
    {
        if (!take(1))
            return 0;
        return bytes_[position_ - 1];
    }
    std::uint32_t uint32()
    {
        if (!take(4))
            return 0;
        return read_length(&bytes_[position_ - 4]);
    }
    Bytes string()
    {
        const std::uint32_t length = uint32();
        if (!take(length))
            return {};
        return Bytes(bytes_.begin() + std::ptrdiff_t(position_ - length),
                     bytes_.begin() + std::ptrdiff_t(position_));
    }

private:
    bool take(std::size_t count)
    {
        // Comparing the remaining count rather than position_ + count cannot overflow, even for a
        // length near 2^32 taken from the input.
        if (!good_ || bytes_.size() - position_ < count) {
            good_ = false;
            return false;
        }
        position_ += count;
        return true;
    }

    const Bytes& bytes_;
    std::size_t position_ = 0;
    bool good_ = true;
};

void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void append_string(Bytes& out, const Bytes& bytes)
{
    append(out, length_prefix(bytes.size()));
    append(out, bytes);
}

}  // namespace

Bytes failure() { return {FAILURE}; }

Bytes request_identities() { return {REQUEST_IDENTITIES}; }

Bytes identities_answer(const std::vector<Identity>& identities)
{
    Bytes out{IDENTITIES_ANSWER};
    append(out, length_prefix(identities.size()));
    for (const Identity& identity : identities) {
        append_string(out, identity.key_blob);
        append_string(out, identity.comment);
    }
    return out;
}

std::optional<std::vector<Identity>> parse_identities_answer(const Bytes& message)
{
    Reader reader(message);
    if (reader.byte() != IDENTITIES_ANSWER)
        return std::nullopt;
    const std::uint32_t count = reader.uint32();
    std::vector<Identity> identities;
    // Stopping once the reader goes bad bounds the loop for a forged count such as 0xFFFFFFFF; at
    // most one empty identity is added after the overrun, and at_end then rejects the answer.
    for (std::uint32_t i = 0; i < count && reader.good(); ++i) {
        Identity identity;
        identity.key_blob = reader.string();
        identity.comment = reader.string();
        identities.push_back(std::move(identity));
    }
    // at_end also rejects bytes left over after the last identity, not only an overrun.
    if (!reader.at_end())
        return std::nullopt;
    return identities;
}

std::optional<Bytes> sign_request_key(const Bytes& message)
{
    Reader reader(message);
    if (reader.byte() != SIGN_REQUEST)
        return std::nullopt;
    Bytes key = reader.string();
    // The data to sign and the flags are read only to check that the request ends exactly after
    // them.
    reader.string();
    reader.uint32();
    if (!reader.at_end())
        return std::nullopt;
    return key;
}

Bytes length_prefix(std::size_t length)
{
    const auto value = std::uint32_t(length);
    // Most significant byte first: 300 becomes 00 00 01 2C.
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
            std::uint8_t(value)};
}

std::uint32_t read_length(const std::uint8_t* prefix)
{
    return std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
           std::uint32_t(prefix[2]) << 8 | std::uint32_t(prefix[3]);
}

}  // namespace platform::windows::agent
