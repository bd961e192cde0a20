// The interactive shell's input: one command name per line.
#ifndef MATTERTEST_SHELL_INPUT_H
#define MATTERTEST_SHELL_INPUT_H

#include <cstdio>
#include <string>

namespace mattertest {

constexpr size_t kShellLineSize = 512;  // with its line break

// The next line without its line break; false at the end of input. A line
// longer than kShellLineSize is dropped whole (read as an empty line), so
// that its tail is never taken for a command.
bool readShellLine(std::FILE *in, std::string &line);

// Whether the command reads its values with scanf-style prompts, which leave
// the line break of the last value pending.
bool leavesPendingCharacter(const std::string &command);

}  // namespace mattertest

#endif
