#include "support/isolated_credentials.h"

// The Linux backend keeps its stores below the test's own data folder (XDG_DATA_HOME), which
// every test process has to itself.
std::shared_ptr<IsolatedCredentialManager> isolated_backend_credentials() { return nullptr; }
