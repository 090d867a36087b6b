#include "profiles/profile_reader.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <string>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Members whose few values repeat across a fleet (group, protocol, resolution, …): each value
// is made once and shared by every profile that has it, which saves memory and allocations.
class SharedTexts {
public:
    QString text(std::string_view utf8)
    {
        const auto found = texts_.find(utf8);
        if (found != texts_.end())
            return found->second;
        QString made = QString::fromUtf8(utf8.data(), int(utf8.size()));
        if (texts_.size() < MAX_TEXTS)
            texts_.emplace(std::string(utf8), made);
        return made;
    }

    static bool worth_sharing(int member)
    {
        static const int shared[] = {Connection::member_index("username"), Connection::member_index("group"),
                                     Connection::member_index("resolution"), Connection::member_index("gateway"),
                                     Connection::member_index("protocol"), Connection::member_index("ssh_auth"),
                                     Connection::member_index("ssh_key_path")};
        return std::find(std::begin(shared), std::end(shared), member) != std::end(shared);
    }

private:
    // Beyond this many values a member is not one that repeats; the rest are made one by one.
    static constexpr size_t MAX_TEXTS = 4096;
    std::map<std::string, QString, std::less<>> texts_;
};

ProfileValue value_of(const element& value, SharedTexts* shared)
{
    ProfileValue converted;
    switch (value.type()) {
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        converted.kind = ProfileValue::Kind::text;
        converted.text = shared ? shared->text(text) : QString::fromUtf8(text.data(), int(text.size()));
        break;
    }
    // QJsonDocument holds every number as a double; converting the integer rounds it the
    // same way as reading its digits as a double does.
    case element_type::INT64:
        converted.kind = ProfileValue::Kind::number;
        converted.number = double(value.get_int64().value_unsafe());
        break;
    case element_type::UINT64:
        converted.kind = ProfileValue::Kind::number;
        converted.number = double(value.get_uint64().value_unsafe());
        break;
    case element_type::DOUBLE:
        converted.kind = ProfileValue::Kind::number;
        converted.number = value.get_double().value_unsafe();
        break;
    case element_type::BOOL:
        converted.kind = ProfileValue::Kind::boolean;
        converted.boolean = value.get_bool().value_unsafe();
        break;
    default:
        break;
    }
    return converted;
}

}  // namespace

std::optional<QList<std::shared_ptr<Connection>>> read_profiles_fast(const QByteArray& bytes)
{
    // The document form checks the whole text before anything is read from it, so a file that
    // is not JSON is never half read; it also refuses what QJsonDocument would take with
    // another meaning (a lone surrogate escape, integers beyond 64 bits), which then goes there.
    simdjson::dom::parser parser;
    element root;
    // Bytes read with room for the padding the parser reads past the end are parsed in place;
    // others are copied first.
    const bool padded = size_t(bytes.capacity() - bytes.size()) >= READING_PADDING;
    if (parser.parse(bytes.constData(), size_t(bytes.size()), !padded).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    simdjson::dom::array entries;
    if (root.get_array().get(entries) != simdjson::SUCCESS)
        return std::nullopt;
    QList<std::shared_ptr<Connection>> connections;
    connections.reserve(int(entries.size()));
    SharedTexts shared;
    for (const element entry : entries) {
        simdjson::dom::object members;
        if (entry.get_object().get(members) != simdjson::SUCCESS)
            return std::nullopt;
        Connection profile = Connection::empty_record();
        uint32_t seen = 0;
        bool id_read = false;
        for (const simdjson::dom::key_value_pair member : members) {
            const int index = Connection::member_index(member.key);
            if (index < 0)
                continue;
            // Which of two equal keys QJsonDocument keeps is its own affair.
            if (seen & (1u << index))
                return std::nullopt;
            seen |= 1u << index;
            SharedTexts* sharing = SharedTexts::worth_sharing(index) ? &shared : nullptr;
            id_read |= profile.set_member(index, value_of(member.value, sharing));
        }
        profile.finish_record(seen & (1u << Connection::NAME_MEMBER), seen & (1u << Connection::HOST_MEMBER),
                              id_read);
        connections.append(std::make_shared<Connection>(std::move(profile)));
    }
    return connections;
}

bool has_fast_profile_reader() { return true; }

static_assert(READING_PADDING >= simdjson::SIMDJSON_PADDING);
