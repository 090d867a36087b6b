#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

// A JSON value whose objects keep their members in the order they were added: the files we write
// have a fixed key order, which QJsonObject (sorted keys) cannot give.
class JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::vector<std::pair<QString, JsonValue>>;

class JsonValue {
public:
    JsonValue() : value_(nullptr) {}
    JsonValue(std::nullptr_t) : value_(nullptr) {}
    JsonValue(bool b) : value_(b) {}
    JsonValue(int i) : value_(qint64(i)) {}
    JsonValue(qint64 i) : value_(i) {}
    JsonValue(double d) : value_(d) {}
    JsonValue(const QString& s) : value_(s) {}
    JsonValue(const char* s) : value_(QString::fromUtf8(s)) {}
    JsonValue(JsonArray a) : value_(std::make_shared<JsonArray>(std::move(a))) {}
    JsonValue(JsonObject o) : value_(std::make_shared<JsonObject>(std::move(o))) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value_); }
    bool is_bool() const { return std::holds_alternative<bool>(value_); }
    bool is_integer() const { return std::holds_alternative<qint64>(value_); }
    bool is_double() const { return std::holds_alternative<double>(value_); }
    bool is_string() const { return std::holds_alternative<QString>(value_); }
    bool is_array() const { return std::holds_alternative<std::shared_ptr<JsonArray>>(value_); }
    bool is_object() const { return std::holds_alternative<std::shared_ptr<JsonObject>>(value_); }

    bool to_bool() const { return std::get<bool>(value_); }
    qint64 to_integer() const { return std::get<qint64>(value_); }
    double to_double() const { return std::get<double>(value_); }
    const QString& to_string() const { return std::get<QString>(value_); }
    const JsonArray& to_array() const { return *std::get<std::shared_ptr<JsonArray>>(value_); }
    const JsonObject& to_object() const { return *std::get<std::shared_ptr<JsonObject>>(value_); }

private:
    std::variant<std::nullptr_t, bool, qint64, double, QString, std::shared_ptr<JsonArray>,
                 std::shared_ptr<JsonObject>>
        value_;
};

namespace json_text {

// The quoted JSON string, pure ASCII: everything outside printable ASCII as a lower-case
// \u escape (surrogate pairs beyond U+FFFF), with the short forms for the usual controls.
QByteArray quote(const QString& text);

// Indented by two blanks a level, members one a line, CR LF between lines and none after the
// last; empty arrays and objects as [] and {}.
QByteArray indented(const JsonValue& value);

// One line, items separated by ", " and keys by ": ".
QByteArray one_line(const JsonValue& value);

// A value read by QJsonDocument, for writing back: objects keep QJsonObject's (sorted) key
// order, and numbers without a fraction that fit 53 bits become integers.
JsonValue from_qjson(const QJsonValue& value);

}  // namespace json_text
