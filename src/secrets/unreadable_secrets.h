#pragma once

#include <QString>

// Saved secrets that exist but cannot be read by this process now, for the window to say so
// rather than ask for every password, or for a new PIN, as if none were saved. The usual cause:
// they were sealed with a key that the desktop keyring keeps, and no keyring answers this time.
struct UnreadableSecrets {
    bool passwords = false;  // the credential vault does not open
    bool pin = false;        // a PIN is stored but cannot be read (look_up_pin_hash)
    // The failure of the read.
    QString reason;
    // The store where this user's secrets are kept that cannot be reached now, with why, such as
    // "The desktop keyring did not answer within 5 seconds."; empty when there is none.
    QString unreachable_store;
    bool any() const { return passwords || pin; }
};

// Tries the vault and the PIN; never throws.
UnreadableSecrets find_unreadable_secrets();
