// A program of the build running beside the test, its standard input and
// output on pipes: the test writes lines to it and reads the lines it prints
// (peers, probes and daemons of the cross-process tests). It is killed and
// reaped when the object goes, and dies with the test process when that
// ends without its teardown (a crash, a kill, a failed assertion in a
// fixture), not with the thread that started it: tests start peers from
// helper threads that end early. A program that daemonises must be run in
// the foreground to stay within reach.
#ifndef PORT_TESTING_PROCESS_H
#define PORT_TESTING_PROCESS_H

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace port {
namespace testing {

class Process {
public:
    struct Options {
        // "NAME=value" entries added to the test's environment (replacing
        // the same names), and names taken out of it.
        std::vector<std::string> setEnv;
        std::vector<std::string> unsetEnv;
        // Standard error: kept (the test's), appended to a file, closed, or
        // into the same pipe as the output.
        enum class Stderr { Kept, ToFile, Closed, ToOutput } stderrTo = Stderr::Kept;
        std::string stderrFile;
        // What the program gets when the test process ends before it. A
        // program whose own worker processes end only when it is asked to
        // (kamailio ends them on SIGTERM, and leaves them running when
        // killed) asks for SIGTERM.
        int parentDeathSignal = SIGKILL;
    };
    static constexpr int kNotEnded = -1;

    // Starts argv[0] with the arguments argv[1...]; running() is false when
    // it could not be started.
    explicit Process(std::vector<std::string> argv, Options options);
    explicit Process(std::vector<std::string> argv) : Process(std::move(argv), Options()) {}
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    // Started and not yet reaped.
    bool running() const { return pid_ > 0; }

    // Writes one line (a newline is added) to its standard input.
    bool writeLine(const std::string &line);
    // Ends its standard input (a program that reads it sees its end).
    void closeInput();
    // The next line it prints, within `limit` (scaled); false at the limit
    // or at the end of its output.
    bool readLine(std::string &line, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
    // The same with a deadline already scaled (for callers reading several
    // lines within one limit).
    bool readLineBefore(std::string &line, std::chrono::steady_clock::time_point deadline);
    // The next line starting with `prefix`, skipping the others; "" when
    // none came within `limit` (scaled).
    std::string waitLine(const std::string &prefix, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    // Waits (scaled) for it to end and returns the raw wait status;
    // kNotEnded when it still runs at the limit.
    int wait(std::chrono::milliseconds limit);
    // Sends `signal`, waits for the end and returns the raw wait status
    // (kNotEnded when it had ended and been reaped before).
    int kill(int signal);

private:
    void closePipes();

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
};

}  // namespace testing
}  // namespace port

#endif
