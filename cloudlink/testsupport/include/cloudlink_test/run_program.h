// Runs a program of the build as a child process, the way a user or a
// script would, and collects what it printed.
#ifndef CLOUDLINK_TEST_RUN_PROGRAM_H
#define CLOUDLINK_TEST_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace cloudlink_test {

struct ProgramResult {
    int code = -1;       // exit code; -1 when it did not exit normally
    int status = 0;      // the raw wait status
    std::string output;  // standard output (and error, when asked for)
};

// Starts `program` with `args`, writes `input` to its standard input and
// closes it, and waits for the program to end.
ProgramResult runProgram(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input = "", bool withStderr = false);

}  // namespace cloudlink_test

#endif
