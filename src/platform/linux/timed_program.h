#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::linux_backend {

// What one run of a program gave.
struct ProgramRun {
    enum class Outcome { finished, not_started, timed_out, stopped, crashed };
    Outcome outcome = Outcome::not_started;
    int exit_code = -1;
    std::string standard_output;
};

// Runs a program found on PATH with the arguments as they are (no shell), capturing standard
// output and standard error, with standard input empty. A program still running after
// time_limit_ms, or once stop is set, is killed.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       int time_limit_ms, const std::atomic<bool>& stop);

// The same, with `input` written to the program's standard input (which is then closed) and its
// standard output handed to `output` piece by piece as it comes instead of kept.
ProgramRun run_program_streaming(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::string& input,
                                 const std::function<void(std::string_view)>& output,
                                 int time_limit_ms, const std::atomic<bool>& stop);

}  // namespace platform::linux_backend
