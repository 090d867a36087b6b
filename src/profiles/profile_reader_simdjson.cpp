#include "profiles/profile_reader.h"

#include <simdjson.h>

#include <cstdint>

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

ProfileValue value_of(const element& value)
{
    ProfileValue converted;
    switch (value.type()) {
    case element_type::STRING: {
        const std::string_view text = value.get_string().value_unsafe();
        converted.kind = ProfileValue::Kind::text;
        converted.text = QString::fromUtf8(text.data(), int(text.size()));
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
    if (parser.parse(bytes.constData(), size_t(bytes.size())).get(root) != simdjson::SUCCESS)
        return std::nullopt;
    simdjson::dom::array entries;
    if (root.get_array().get(entries) != simdjson::SUCCESS)
        return std::nullopt;
    QList<std::shared_ptr<Connection>> connections;
    connections.reserve(int(entries.size()));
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
            id_read |= profile.set_member(index, value_of(member.value));
        }
        profile.finish_record(seen & (1u << Connection::NAME_MEMBER), seen & (1u << Connection::HOST_MEMBER),
                              id_read);
        connections.append(std::make_shared<Connection>(std::move(profile)));
    }
    return connections;
}

bool has_fast_profile_reader() { return true; }
