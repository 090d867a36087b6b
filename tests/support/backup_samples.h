#pragma once

#include "profiles/profile_file.h"

#include <QByteArray>

// Profiles whose backup plaintext is known byte for byte: one with every field changed from its
// default and characters outside ASCII, one left at the defaults.
ConnectionList backup_sample_profiles();

// The exact plaintext a backup of backup_sample_profiles() carries.
QByteArray backup_sample_plaintext();

// Every field of every profile, in order, as one comparable text.
QByteArray profiles_text(const ConnectionList& profiles);
