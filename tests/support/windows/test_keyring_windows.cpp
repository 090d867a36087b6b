#include "support/test_environment.h"

// Windows keeps saved secrets in the Credential Manager alone; no test run starts a keyring.
void clear_test_keyring() {}

const KeyringDaemon* test_keyring_daemon() { return nullptr; }

bool start_test_keyring() { return true; }
