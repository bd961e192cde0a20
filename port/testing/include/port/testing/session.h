// A program of the build driven line by line: the test writes lines to its
// standard input and waits for lines on its standard output, keeping every
// line it read (a Process that remembers its output).
#ifndef PORT_TESTING_SESSION_H
#define PORT_TESTING_SESSION_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "port/testing/eventually.h"
#include "port/testing/process.h"

namespace port {
namespace testing {

class ProgramSession {
public:
    // Starts `program` (standard error stays the test's). Check running().
    ProgramSession(const std::string &program, const std::vector<std::string> &args);
    ProgramSession(const ProgramSession &) = delete;
    ProgramSession &operator=(const ProgramSession &) = delete;

    bool running() const { return process_.running(); }
    pid_t pid() const { return process_.pid(); }
    // Writes `line` and a newline; false when the program no longer reads.
    bool send(const std::string &line);
    // The next unread output line containing `needle` (earlier lines are
    // passed over but kept in lines()); "" when none comes within `limit`
    // (scaled) or the output ends.
    std::string waitFor(const std::string &needle, std::chrono::milliseconds limit = kDefaultWait);
    // The `n`th output line (counting from 1, over every line, read before
    // or not) containing `needle`, reading more until it comes; "" when it
    // does not within `limit` (scaled). For a line that may come before or
    // after another one the test waits for (an answer racing an echo).
    std::string waitForNth(const std::string &needle, size_t n, std::chrono::milliseconds limit = kDefaultWait);
    // Every output line read so far.
    const std::vector<std::string> &lines() const { return lines_; }
    // Closes its standard input and waits (scaled) for its exit code; -1
    // when it does not end in time (it is then killed) or ends by a signal.
    int finish(std::chrono::milliseconds limit = kDefaultWait);
    // Ends it with `signal` at once and reaps it.
    void kill(int signal = 9);

private:
    bool readMore(std::chrono::steady_clock::time_point until);

    Process process_;  // killed and reaped when the session goes
    std::vector<std::string> lines_;
    size_t unread_ = 0;
};

}  // namespace testing
}  // namespace port

#endif
