/*
 * Talks to a child program line by line and keeps the lines it reads, so waits can look back.
 * readMore is the one place that takes output from the process and appends it to lines_. waitFor
 * consumes lines through unread_, while waitForNth searches from the first line and leaves that
 * position alone.
 */
#include "port/testing/session.h"

#include <sys/wait.h>

namespace port {
namespace testing {

namespace {
constexpr std::chrono::milliseconds kDrainSlice{5};

std::vector<std::string> commandLine(const std::string &program, const std::vector<std::string> &args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
}  // namespace

ProgramSession::ProgramSession(const std::string &program, const std::vector<std::string> &args)
    : process_(commandLine(program, args)) {}

bool ProgramSession::send(const std::string &line) { return process_.writeLine(line); }

bool ProgramSession::readMore(std::chrono::steady_clock::time_point until) {
    std::string line;
    if (!process_.readLineBefore(line, until)) return false;
    lines_.push_back(line);
    return true;
}

std::string ProgramSession::waitFor(const std::string &needle, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
        while (unread_ < lines_.size()) {
            // Lines passed here are not looked at again by a later waitFor: after a match at index
            // 2 the next call starts at 3.
            const std::string &line = lines_[unread_++];
            if (line.find(needle) != std::string::npos) return line;
        }
        if (!readMore(until)) return "";
    }
}

std::string ProgramSession::waitForNth(const std::string &needle, size_t n, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    size_t found = 0;
    for (size_t next = 0;; ++next) {
        while (next >= lines_.size()) {
            if (!readMore(until)) return "";
        }
        // n counts from 1: with n = 2 the first match raises found to 1 and the search goes on.
        if (lines_[next].find(needle) != std::string::npos && ++found == n) return lines_[next];
    }
}

// Returns the exit code, or -1 if the program was not running, ended by a signal or had to be
// killed.
int ProgramSession::finish(std::chrono::milliseconds limit) {
    if (!process_.running()) return -1;
    process_.closeInput();
    const auto until = std::chrono::steady_clock::now() + scaled(limit);
    while (std::chrono::steady_clock::now() < until) {
        const int status = process_.wait(std::chrono::milliseconds(0));
        if (status != Process::kNotEnded) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Keep reading, so a program that prints on its way out never blocks on a full pipe.
        readMore(std::chrono::steady_clock::now() + kDrainSlice);
    }
    kill();
    return -1;
}

void ProgramSession::kill(int signal) {
    if (process_.running()) process_.kill(signal);
}

}  // namespace testing
}  // namespace port
