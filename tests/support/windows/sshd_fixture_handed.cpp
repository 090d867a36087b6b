#include "support/handed_peers.h"
#include "support/sshd_fixture.h"

// Under wine no Linux program can be started: the fixture stands for the sshd that
// kestrune_peer_host started on the Linux side, which also stops it after the test.

SshdFixture::SshdFixture()
{
    if (const auto handed = handed_peers::sshd()) {
        folder_ = handed->folder;
        port_ = handed->port;
        password_user_ = handed->password_user;
    }
}

SshdFixture::~SshdFixture() = default;

bool SshdFixture::start()
{
    if (port_ == 0) {
        error_ = "no sshd was handed over: run the test through the Linux build's "
                 "kestrune_peer_host";
        return false;
    }
    return true;
}

void SshdFixture::stop() {}

bool SshdFixture::running() const { return port_ != 0; }

QString SshdFixture::key_user() const
{
    const auto handed = handed_peers::sshd();
    return handed ? handed->key_user : QString();
}
