/*
 * Hands one question at a time from a connection thread to the GUI thread, under one mutex. ask
 * posts the question and polls for its answer, take hands it out once, and answer stores the
 * reply. stop ends the current wait and every later one with nothing.
 */
#include "ssh/login_questions.h"

namespace {

// How long the connection thread waits for an answer between turns of its pump.
const std::chrono::milliseconds ANSWER_LOOK(20);

}  // namespace

std::optional<LoginQuestions::Answer> LoginQuestions::ask(
    const Question& question, const std::function<void()>& posted,
    const std::function<void(std::chrono::milliseconds)>& wait_turn)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_)
            return std::nullopt;
        open_ = question;
        // Reset so that the new question can be taken even if the previous one was, and no earlier
        // answer ends this wait.
        taken_ = false;
        answer_.reset();
    }
    posted();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Without a pump, the wait is on the condition variable for up to 20 ms per round.
            // With a pump, the lock is released and the pump is turned for that time instead.
            if (!wait_turn)
                answered_.wait_for(lock, ANSWER_LOOK, [this] { return answer_ || stopped_; });
            if (stopped_ || answer_) {
                // A stop wins over an answer given in the same round.
                std::optional<Answer> answer = stopped_ ? std::nullopt : answer_;
                open_.reset();
                answer_.reset();
                return answer;
            }
        }
        if (wait_turn)
            wait_turn(ANSWER_LOOK);
    }
}

std::optional<LoginQuestions::Question> LoginQuestions::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || taken_ || stopped_)
        return std::nullopt;
    taken_ = true;
    return open_;
}

void LoginQuestions::answer(const Answer& answer)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // An answer that arrives with no open question, or after stop, is dropped.
        if (!open_ || stopped_)
            return;
        answer_ = answer;
    }
    answered_.notify_all();
}

void LoginQuestions::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    answered_.notify_all();
}

bool LoginQuestions::stopped() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}
