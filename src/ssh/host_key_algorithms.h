#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// The host-key algorithms offered when any key is welcome, best first. The host-key check and
// the client share this order, so the key type the check stores is one the server presents
// again when the client connects.
QByteArray all_host_key_algorithms();

// The algorithms, in the same order, whose keys have one of the given type names: what a
// client offers so that the server presents a key it already knows. Empty when none fits.
QByteArray host_key_algorithms_for(const std::vector<QString>& type_names);
