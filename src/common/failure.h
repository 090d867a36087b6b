#pragma once

#include <QString>

#include <stdexcept>

// A failure with the text the user is shown. Thrown by storage and session code, caught at the
// user-interface boundary; it never crosses a signal, an event handler or a thread.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
