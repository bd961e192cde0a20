// The program's commands: names, the least number of command-line words
// each needs (the program name included) and their usage texts.
#ifndef MATTERTEST_COMMAND_TABLE_H
#define MATTERTEST_COMMAND_TABLE_H

#include <cstdio>
#include <string>
#include <vector>

namespace mattertest {

constexpr const char *kProgramName = "ujo_chip_client_test";

struct Usage {
    const char *title;
    bool identity;                    // the local fabric id, node id and role come first
    std::vector<const char *> args;   // after the identity
    const char *example;              // values after the command, or null
};

struct Command {
    const char *name;
    int minWords;
    Usage usage;
};

// The 29 commands in table order.
const std::vector<Command> &commands();
// Exact name match, or null.
const Command *findCommand(const std::string &name);
void printUsage(const Command &command, std::FILE *out);
void printMenu(std::FILE *out);
// The commands that need no Matter client.
bool needsNoClient(const std::string &name);
// Command line of `argc` words: true when the menu is printed instead of
// running (two to four words and a command that needs a client).
bool menuInstead(int argc, const char *const *argv);
// Checks a command line against its command: prints the unknown-command
// lines or the usage and returns null, else returns the command.
const Command *checkCommandLine(int argc, const char *const *argv, std::FILE *out);

// After a command ran: its effective task time (not for quit, help and the
// paired-node commands), the overall run time when `overall` is given (the
// command line), and its PASS or FAIL verdict (not for quit and help).
void printReport(const std::string &name, int result, double effective, const double *overall, std::FILE *out);

}  // namespace mattertest

#endif
