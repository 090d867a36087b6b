#pragma once

#include "profiles/connection.h"
#include "ssh/host_key.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// What a connection thread asks the user while it connects: whether to trust a host key seen for
// the first time, a password or key passphrase it lacks, and the news of a refused key. The
// connection thread posts one question and waits for its answer; the GUI thread, woken by a
// queued signal, takes it, shows the dialog and answers. One question is open at a time, so a
// thread never has more than one dialog waiting for it; stop() answers the open question and
// every later one with nothing, so a closed tab never leaves its thread waiting for a dialog.
class LoginQuestions {
public:
    struct Question {
        enum class Kind { trust_host_key, refused_host_key, secret };
        Kind kind = Kind::secret;
        // "Jump host bastion (10.0.0.5:22)", or empty for the server the session is for.
        QString hop;
        // The server or jump host asked about; its secrets are read and saved only when `saved`.
        Connection profile{QString(), QString()};
        bool saved = false;
        // Host key questions: the key, its entry name, and for a refused key whether it was
        // revoked rather than changed.
        QString entry_name;
        HostKey key;
        bool revoked = false;
        // Secret questions: the credential kind, and the key file of a passphrase.
        QString secret_kind;
        QString key_file;
    };
    struct Answer {
        bool yes = false;
        QString secret;
    };

    // Connection thread: posts the question, calls `posted` (which wakes the GUI thread), and
    // waits for the answer, calling `wait_turn` with the time it may wait, so that the
    // connections already open stay served. Nothing once stopped.
    std::optional<Answer> ask(const Question& question, const std::function<void()>& posted,
                              const std::function<void(std::chrono::milliseconds)>& wait_turn);

    // GUI thread: the open question, once; nothing when there is none or it was taken.
    std::optional<Question> take();
    void answer(const Answer& answer);

    // Any thread.
    void stop();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<Question> open_;
    bool taken_ = false;
    std::optional<Answer> answer_;
    bool stopped_ = false;
};
