/*
 * Keeps one desktop keyring session for the whole run in a function-local static, which
 * start_test_keyring fills. The other functions read it. When keyring_run() is false no session is
 * made, start still reports success, clearing does nothing and the daemon is null.
 */
#include "support/test_environment.h"

#include "platform/linux/keyring_credential_manager.h"
#include "platform/linux/keyring_data_protection.h"
#include "support/keyring_fixture.h"

#include <cstdio>
#include <memory>

namespace {

std::unique_ptr<KeyringSession>& test_keyring()
{
    static std::unique_ptr<KeyringSession> session;
    return session;
}

}  // namespace

void clear_test_keyring()
{
    if (const std::unique_ptr<KeyringSession>& keyring = test_keyring()) {
        // Wipes what both backends stored under their schemas, so the next test starts with an
        // empty keyring.
        for (const QString& schema : {platform::linux_backend::KeyringCredentialManager::SCHEMA,
                                      platform::linux_backend::KeyringDataProtection::SCHEMA})
            keyring->daemon().secret_tool({"clear", "xdg:schema", schema});
    }
}

const KeyringDaemon* test_keyring_daemon()
{
    return test_keyring() ? &test_keyring()->daemon() : nullptr;
}

bool start_test_keyring()
{
    if (!keyring_run())
        return true;
    test_keyring() = std::make_unique<KeyringSession>();
    if (!test_keyring()->ok()) {
        std::fprintf(stderr, "No desktop keyring for this run: %s\n", qPrintable(test_keyring()->error()));
        return false;
    }
    return true;
}
