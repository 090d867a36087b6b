/*
 * Turns JsonValue trees into bytes and turns parsed QJsonValues into JsonValues. append_value
 * dispatches on the value's kind to append_array, append_object or append_scalar, and containers
 * recurse with depth plus one. A Layout picks the separators and whether append_line_break starts
 * a new line indented two blanks per depth. Object members come out in vector order, and every
 * string and key passes through quote, so the output is ASCII.
 */
#include "common/json_text.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace json_text {
namespace {

void append_hex_escape(QByteArray& out, ushort unit)
{
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    out += digits[(unit >> 12) & 0xf];
    out += digits[(unit >> 8) & 0xf];
    out += digits[(unit >> 4) & 0xf];
    out += digits[unit & 0xf];
}

void append_scalar(QByteArray& out, const JsonValue& value)
{
    if (value.is_null())
        out += "null";
    else if (value.is_bool())
        out += value.to_bool() ? "true" : "false";
    else if (value.is_integer())
        out += QByteArray::number(value.to_integer());
    else if (value.is_double())
        out += QByteArray::number(value.to_double(), 'g', 17);
    else
        out += quote(value.to_string());
}

// The two separators are emitted as given; indent alone decides whether line breaks appear.
struct Layout {
    const char* item_separator;
    const char* key_separator;
    bool indent;
};

void append_value(QByteArray& out, const JsonValue& value, const Layout& layout, int depth);

void append_line_break(QByteArray& out, const Layout& layout, int depth)
{
    // With indent off nothing is added, so one_line's spacing comes only from its separators.
    if (!layout.indent)
        return;
    out += "\r\n";
    out += QByteArray(2 * depth, ' ');
}

void append_array(QByteArray& out, const JsonArray& array, const Layout& layout, int depth)
{
    if (array.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < array.size(); ++i) {
        // The separator comes before the line break, so indented lines end in "," and one-line
        // output reads "1, 2".
        if (i > 0)
            out += layout.item_separator;
        append_line_break(out, layout, depth + 1);
        append_value(out, array[i], layout, depth + 1);
    }
    // The closing bracket gets a line at the parent's depth: [1] at depth 0 becomes "[", CR LF,
    // two blanks, "1", CR LF, "]".
    append_line_break(out, layout, depth);
    out += ']';
}

void append_object(QByteArray& out, const JsonObject& object, const Layout& layout, int depth)
{
    if (object.empty()) {
        out += "{}";
        return;
    }
    out += '{';
    for (std::size_t i = 0; i < object.size(); ++i) {
        if (i > 0)
            out += layout.item_separator;
        append_line_break(out, layout, depth + 1);
        out += quote(object[i].first);
        out += layout.key_separator;
        append_value(out, object[i].second, layout, depth + 1);
    }
    append_line_break(out, layout, depth);
    out += '}';
}

void append_value(QByteArray& out, const JsonValue& value, const Layout& layout, int depth)
{
    if (value.is_array())
        append_array(out, value.to_array(), layout, depth);
    else if (value.is_object())
        append_object(out, value.to_object(), layout, depth);
    else
        append_scalar(out, value);
}

}  // namespace

QByteArray quote(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    out += '"';
    // Iterates over UTF-16 code units, not code points.
    for (const QChar ch : text) {
        const ushort unit = ch.unicode();
        switch (unit) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            // QString is UTF-16 already, so a character beyond U+FFFF arrives as its pair.
            if (unit < 0x20 || unit > 0x7e)
                append_hex_escape(out, unit);
            else
                out += char(unit);
        }
    }
    out += '"';
    return out;
}

QByteArray indented(const JsonValue& value)
{
    QByteArray out;
    append_value(out, value, Layout{",", ": ", true}, 0);
    return out;
}

QByteArray one_line(const JsonValue& value)
{
    QByteArray out;
    append_value(out, value, Layout{", ", ": ", false}, 0);
    return out;
}

JsonValue from_qjson(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        constexpr double EXACT = 9007199254740992.0;  // 2^53: every integer below it is exact
        // A whole value inside the limit becomes an integer: 3.0 gives 3, 2.5 stays a double, and
        // 1e300 stays a double despite being whole.
        if (std::trunc(number) == number && std::fabs(number) < EXACT)
            return qint64(number);
        return number;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        JsonArray items;
        for (const QJsonValue& item : value.toArray())
            items.push_back(from_qjson(item));
        return items;
    }
    case QJsonValue::Object: {
        JsonObject members;
        const QJsonObject object = value.toObject();
        // QJsonObject iterates in sorted key order, so that order is what members receive.
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace_back(it.key(), from_qjson(it.value()));
        return members;
    }
    default:
        // Null and Undefined both become null.
        return nullptr;
    }
}

}  // namespace json_text
