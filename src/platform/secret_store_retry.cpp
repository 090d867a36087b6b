#include "platform/secret_store_retry.h"

#include "platform/credential_manager.h"
#include "platform/data_protection.h"
#include "platform/platform.h"

namespace platform {

bool retry_secret_store()
{
    const Backend& backend = native_backend();
    if (!backend.retry_secret_store || !backend.retry_secret_store())
        return false;
    // The services made so far use the store that did not answer; the next call makes new ones.
    testing::use_credential_manager(nullptr);
    testing::use_data_protection(nullptr);
    return true;
}

}  // namespace platform
