#pragma once

namespace platform {

// Asks the secret store that could not be reached at start-up (unreachable_secret_store) again.
// True when it answers now: the credential manager and data protection then come from it. False,
// with unreachable_secret_store() saying why, when it still does not or there was nothing to
// retry.
bool retry_secret_store();

}  // namespace platform
