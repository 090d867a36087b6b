#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace platform {

// The value of an operation that returns nothing but can fail.
struct Done {};

// What a call into the operating system gives back: its value, or the system's own text saying
// why there is none. Failures travel as values because the layers above decide per call whether
// a failure is shown, swallowed or tried elsewhere.
template <typename T = Done>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}

    static Outcome failed(QString error)
    {
        Outcome outcome;
        outcome.error_ = std::move(error);
        return outcome;
    }

    // The failure of a call that found nothing under the name it was given (no such credential),
    // which callers that look in several places pass over where other failures count.
    static Outcome missing(QString error)
    {
        Outcome outcome = failed(std::move(error));
        outcome.missing_ = true;
        return outcome;
    }

    bool ok() const { return value_.has_value(); }
    const T& value() const { return *value_; }
    const QString& error() const { return error_; }
    bool is_missing() const { return missing_; }

private:
    Outcome() = default;

    std::optional<T> value_;
    QString error_;
    bool missing_ = false;
};

}  // namespace platform
