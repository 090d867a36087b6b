#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

// Runs `work` on a thread of its own and gives its result, or nothing when it has not ended
// within `limit`. A thread that hangs is left to the end of the process, so that a test of
// something that must not hang fails instead of hanging along with it.
template <typename T>
std::optional<T> result_within(std::function<T()> work, std::chrono::milliseconds limit)
{
    auto result = std::make_shared<std::promise<T>>();
    std::future<T> ended = result->get_future();
    std::thread([result, work = std::move(work)] { result->set_value(work()); }).detach();
    if (ended.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return ended.get();
}
