#pragma once

#include <functional>

// Runs the event loop, sleeping while it has nothing to do as the product's does, until `done`
// or the time is up; a timer of `tick_ms` has `done` looked at even when no event comes. True
// when `done`.
bool run_until(const std::function<bool()>& done, int milliseconds, int tick_ms = 1);
// Runs the event loop for that long.
void pause(int milliseconds);
