#include "shell_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mattertest {
namespace {

std::vector<std::string> readAll(const std::string &input) {
    std::FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    std::vector<std::string> lines;
    for (std::string line; readShellLine(in, line);) lines.push_back(line);
    std::fclose(in);
    return lines;
}

TEST(ShellInput, LinesWithoutTheirBreak) {
    EXPECT_EQ(readAll("help\n\nsend\nquit"), (std::vector<std::string>{"help", "", "send", "quit"}));
    // The last character goes only when it is the line break.
    EXPECT_EQ(readAll("quit"), std::vector<std::string>{"quit"});
    EXPECT_TRUE(readAll("").empty());
}

TEST(ShellInput, AnOverLongLineIsDroppedWhole) {
    const std::string longest(kShellLineSize - 1, 'a');
    EXPECT_EQ(readAll(longest + "\nhelp\n"), (std::vector<std::string>{longest, "help"}));
    // Its tail ("quit") must not be taken for a command.
    EXPECT_EQ(readAll(std::string(kShellLineSize, 'a') + "quit\nhelp\n"), (std::vector<std::string>{"", "help"}));
    EXPECT_EQ(readAll(std::string(2 * kShellLineSize, 'a')), std::vector<std::string>{""});
}

TEST(ShellInput, CommandsThatPromptLeaveACharacter) {
    for (const char *name : {"send", "shutdown-sub-node", "test-ota-provider", "unpair"})
        EXPECT_TRUE(leavesPendingCharacter(name)) << name;
    for (const char *name : {"help", "quit", "init_deinit", "get_paired_devices", "erase_paired_device",
                             "toggle_all_devices", "test-discover-commissionable", "shutdown-sub-all"})
        EXPECT_FALSE(leavesPendingCharacter(name)) << name;
}

}  // namespace
}  // namespace mattertest
