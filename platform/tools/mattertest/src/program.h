// The program frame: platform start, privilege drop, the client's set-up and
// tear-down, one command from the command line or the interactive shell.
#ifndef MATTERTEST_PROGRAM_H
#define MATTERTEST_PROGRAM_H

namespace mattertest {

using Handler = int (*)(int argc, char **argv);

// The handler of a command of the table, or null.
Handler handlerOf(const char *name);

// The whole run on session()'s input and output; the process's exit code.
int runProgram(int argc, char **argv);

// The client's set-up and tear-down (skipped for the commands without client).
int setUp(int argc, char **argv);
void tearDown();

// The shell until "quit" (or the end of input).
void runShell();

}  // namespace mattertest

#endif
