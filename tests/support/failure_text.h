#pragma once

#include "common/failure.h"

#include <QString>

#include <functional>

// The text of the Failure that `action` throws, or empty when it succeeds.
inline QString failure_of(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Failure& failure) {
        return failure.text();
    }
    return QString();
}
