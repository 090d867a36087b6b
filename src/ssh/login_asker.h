#pragma once

#include "profiles/jump_hosts.h"
#include "ssh/login_questions.h"
#include "ssh/ssh_client.h"

#include <functional>
#include <memory>

class ConnectionPump;

// A connection thread's side of its LoginQuestions: puts each question in the product's terms
// for one hop or server and waits for the answer, turning the pump meanwhile so that the hops
// already connected stay served.
class LoginAsker {
public:
    // `posted` wakes the GUI thread (a queued signal); `pump` may be null before any hop is up.
    LoginAsker(std::shared_ptr<LoginQuestions> questions, std::function<void()> posted);

    void set_pump(ConnectionPump* pump) { pump_ = pump; }

    // The questions of one hop or server: `hop` names it ("Jump host …"), empty for the server
    // the session is for; `saved` tells whether its profile's secrets may be read and saved.
    SshLoginQuestions questions_for(const QString& hop, const Connection& profile, bool saved);
    std::optional<QString> secret(const QString& hop, const Connection& profile, bool saved,
                                  const QString& kind, const QString& key_file);

private:
    std::optional<LoginQuestions::Answer> ask(const LoginQuestions::Question& question);

    std::shared_ptr<LoginQuestions> questions_;
    std::function<void()> posted_;
    ConnectionPump* pump_ = nullptr;
};

// The login of the server a session is for, with the secret the connect flow found: the key
// (a PPK file loaded in memory) when the profile has a key path, else the default keys when the
// profile logs in so (an empty secret then means that none is known), else the password.
SshLogin profile_login(const Connection& c, const QString& secret);

// The login of a jump host by its own profile's method; the secrets it needs are asked for
// (a saved one is used without a word) only once they are needed, and a key file is first tried
// without a passphrase.
SshLogin jump_host_login(const JumpHop& hop, LoginAsker& asker);
