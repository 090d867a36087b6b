/*
 * Reports which saved secrets exist but cannot be read now. The vault is tried only when its file
 * exists, and the PIN is checked through look_up_pin_hash; the vault's failure text wins as the
 * reason when both fail.
 */
#include "secrets/unreadable_secrets.h"

#include "common/constants.h"
#include "common/failure.h"
#include "platform/platform.h"
#include "secrets/credential_vault.h"
#include "secrets/pin_store.h"

#include <QFileInfo>

UnreadableSecrets find_unreadable_secrets()
{
    UnreadableSecrets found;
    if (QFileInfo::exists(constants().CREDENTIAL_VAULT)) {
        try {
            read_credential_vault();
        } catch (const Failure& failure) {
            found.passwords = true;
            found.reason = failure.text();
        }
    }
    const PinHashLookup pin = look_up_pin_hash();
    if (!pin.unreadable.isEmpty()) {
        found.pin = true;
        if (found.reason.isEmpty())
            found.reason = pin.unreadable;
    }
    // The unreachable store is asked for only when something failed, so it stays empty otherwise.
    if (found.any())
        found.unreachable_store = platform::unreachable_secret_store();
    return found;
}
