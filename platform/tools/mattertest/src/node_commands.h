// The commands that only use the paired-node file and need no Matter client.
#ifndef MATTERTEST_NODE_COMMANDS_H
#define MATTERTEST_NODE_COMMANDS_H

#include <cstdio>
#include <string>

namespace mattertest {

// Prints every paired node, numbered from 1. Returns 0.
int getPairedDevices(const std::string &file, std::FILE *out);

// Forgets one node: word 2 of the command line, or (argc 0) typed on `in`
// after a prompt. 0, or -1 when the node is not listed or no id is given.
int erasePairedDevice(const std::string &file, int argc, const char *const *argv, std::FILE *in, std::FILE *out);

}  // namespace mattertest

#endif
