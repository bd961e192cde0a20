// Child processes for tests: a forked body whose exit code the test reads,
// and a program of the build run to its end with its output collected.
#ifndef PORT_TESTING_CHILD_H
#define PORT_TESTING_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "port/testing/eventually.h"

namespace port {
namespace testing {

// A forked child running `body`; the child exits with body's return value
// (never returning into the test framework), and is killed when the thread
// that made it ends. The owner kills and reaps a child still running when
// it goes.
class Child {
public:
    static constexpr int kNotExited = -1;

    explicit Child(const std::function<int()> &body);
    ~Child();
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) = delete;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const { return pid_; }
    // Waits (scaled) for the child to end and returns its exit code; kNotExited
    // when it is still running at the limit or ended by a signal.
    int wait(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // The raw wait status once reaped (0 before).
    int status() const { return status_; }
    // Whether the child has ended (reaping it when it has).
    bool ended();
    // Sends `signal` and reaps the child.
    void kill(int signal = 9);

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
};

// In a forked child: replaces the process with this test program run with
// `args` (a fresh process, none of the locks other test threads held at the
// fork). Returns only when the exec failed. The program's main must look
// for the arguments it is given and run the child's part.
void execSelf(const std::vector<std::string> &args);

// A child that is this test program run afresh with `args`, like execSelf,
// but with the arguments made ready before the fork: a test with other
// threads must not allocate in a forked child (a thread that held the
// allocator's lock at the fork is not there to release it). `beforeExec`
// runs in the child just before the exec and may only make system calls
// (close, dup2). The program's main must recognise the arguments.
Child spawnSelf(const std::vector<std::string> &args, const std::function<void()> &beforeExec = {});

struct ProgramResult {
    int code = -1;       // exit code; -1 when it did not exit normally
    int status = 0;      // the raw wait status
    std::string output;  // standard output (and error, when asked for)
};

// Starts `program` with `args`, writes `input` to its standard input and
// closes it, and waits for the program to end.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input = "", bool withStderr = false);

// The outcome of a body run in a forked child that may end the process
// itself: its exit code and the platform log lines it wrote meanwhile.
struct ChildLog {
    int code = Child::kNotExited;
    std::vector<std::string> lines;  // "tag: text"
    bool contains(const std::string &needle) const;
    std::string dump() const;
};

// Runs `body` in a child with every log level let through; a body that
// returns ends the child with code 0.
ChildLog runChildWithLog(const std::function<void()> &body);

}  // namespace testing
}  // namespace port

#endif
