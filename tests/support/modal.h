#pragma once

#include <QDialog>

#include <functional>

// Runs `act` on the next modal dialog once it is open (polling the event loop briefly), so a
// test can fill in and close a dialog that the code under test runs with exec().
void on_next_modal(std::function<void(QDialog*)> act);
