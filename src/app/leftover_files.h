#pragma once

#include <QString>

// Removes the temporaries that saves left in the data folder when a crash or a kill cut them
// short: copies of the profiles, the known hosts, the trusted certificates, the PIN file or the
// vault, each named with our own temporary mark (platform/temporary_names.h), and the vault's
// "credentials.tmp" of earlier versions when it holds a vault of this user's. Nothing else is
// touched, however much its name looks like ours. Called at start-up once this copy holds the
// data folder, so no write is under way.
void remove_leftover_temporaries(const QString& data_dir);
