#pragma once

#include <QString>

// Removes the temporaries that saves left in the data folder when a crash or a kill cut them
// short: copies of the profiles, the known hosts or the PIN file, and the vault's
// "credentials.tmp", a copy of every saved secret. Only names of our own writers' patterns are
// touched. Called at start-up once this copy holds the data folder, so no write is under way.
void remove_leftover_temporaries(const QString& data_dir);
