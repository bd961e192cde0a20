/*
 * Pins down the table of commands and what is built on it: lookup by name, the check of a command
 * line's word count, usage texts, the menu and the closing report. Command lines come from line(),
 * which fills up the words after the command with numbers, and printed text is caught by Output so
 * it can be compared exactly. The word counts include the program's name and the command itself.
 * The tests run no command; they check only what is accepted, returned and printed.
 */
#include "command_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mattertest {
namespace {

// Collects what a printer writes.
class Output {
public:
    Output() : file_(open_memstream(&buffer_, &size_)) {}
    // fclose may still write to the buffer, so freeing comes second.
    ~Output() {
        std::fclose(file_);
        std::free(buffer_);
    }
    std::FILE *file() { return file_; }
    // The flush brings buffer_ and size_ up to date; before it they may be null or lag behind what
    // was written.
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    // Must stay the last member. Members are initialised in the order of declaration, so buffer_
    // and size_ get their null and 0 first, and open_memstream then receives their addresses.
    // Declared earlier, file_ would be opened before those initialisers ran, and they would
    // overwrite what it had stored.
    std::FILE *file_;
};

// Builds a command line of exactly `words` words, where each filler is its own index: line("send",
// 4) gives mattertest, send, 2, 3. The pointers refer to static storage that the next call
// rewrites, so a result must be used up before line() is called again.
std::vector<const char *> line(const std::string &command, int words) {
    static std::vector<std::string> storage;
    storage.assign({"mattertest", command});
    while (static_cast<int>(storage.size()) < words) storage.push_back(std::to_string(storage.size()));
    // Matters when fewer than two words are asked for: with words = 1 the command is cut off again
    // and only the program's name remains.
    storage.resize(static_cast<size_t>(words));
    std::vector<const char *> argv;
    for (const std::string &w : storage) argv.push_back(w.c_str());
    return argv;
}

// Both the order and the least word counts are fixed here, so adding or moving a command means
// changing this list too.
TEST(CommandTable, NamesAndLeastWordsInTableOrder) {
    const std::vector<std::pair<std::string, int>> expected{
        {"help", 0}, {"quit", 0}, {"init_deinit", 5}, {"pase-ble", 8}, {"prov-ble-wifi", 12},
        {"prov-onnetwork", 12}, {"prov-operational", 6}, {"send", 9}, {"read", 9}, {"write-thermo", 9},
        {"write-acl", 13}, {"write-extension", 8}, {"report", 12}, {"unpair", 7}, {"send_loop", 10},
        {"read_loop", 10}, {"report_loop", 12}, {"get_paired_devices", 2}, {"open_commissioning_window", 11},
        {"erase_paired_device", 3}, {"toggle_all_devices", 5}, {"test-read-with-context", 7},
        {"test-ota-provider", 8}, {"test-node-reachability", 6}, {"test-discover-commissionable", 5},
        {"prov-ble-thread", 15}, {"remove-wifi-nw", 12}, {"shutdown-sub-node", 6}, {"shutdown-sub-all", 4}};
    // Stops the test on a mismatch, because the loop uses the expected list's positions to index
    // the table.
    ASSERT_EQ(commands().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(commands()[i].name, expected[i].first) << i;
        EXPECT_EQ(commands()[i].minWords, expected[i].second) << expected[i].first;
    }
    // Names match whole and in their exact case; neither a different capital nor a prefix finds a
    // command.
    EXPECT_EQ(findCommand("Send"), nullptr);
    EXPECT_EQ(findCommand("sen"), nullptr);
}

TEST(CommandTable, EveryCommandRunsWithItsLeastWordsAndNotWithOneFewer) {
    for (const Command &c : commands()) {
        // One word fewer than 2 would drop the command's name, and a minimum of 0 has nothing
        // below it, so neither can be tested this way.
        if (c.minWords < 3) continue;
        Output enough, fewer;
        auto full = line(c.name, c.minWords);
        // The result is compared by address: the check hands back the table's own entry, not a
        // copy. An accepted line prints nothing.
        EXPECT_EQ(checkCommandLine(static_cast<int>(full.size()), full.data(), enough.file()), &c) << c.name;
        EXPECT_EQ(enough.text(), "") << c.name;
        // Built only after the full line has been checked, since this call replaces the words that
        // `full` points to.
        auto shortLine = line(c.name, c.minWords - 1);
        EXPECT_EQ(checkCommandLine(static_cast<int>(shortLine.size()), shortLine.data(), fewer.file()), nullptr);
        // rfind with position 0 matches only at the start, so this checks the opening lines and
        // leaves the rest of the usage open.
        EXPECT_EQ(fewer.text().rfind("Invalid args given.\r\n\r\nCheck command usage:\r\n" +
                                         std::string(c.usage.title) + "\n", 0), 0u) << c.name;
    }
}

// Both are refused with a null result, but only the unknown name is reported; an empty command
// word stays silent.
TEST(CommandTable, UnknownAndEmptyCommands) {
    Output unknown, empty;
    auto bad = line("fly", 6);
    EXPECT_EQ(checkCommandLine(6, bad.data(), unknown.file()), nullptr);
    EXPECT_EQ(unknown.text(), "Error: invalid CHIP tool CLI given:\r\n> fly\r\ntype help for a list of commands \r\n");
    auto blank = line("", 6);
    EXPECT_EQ(checkCommandLine(6, blank.data(), empty.file()), nullptr);
    EXPECT_EQ(empty.text(), "");
}

// For send the limit lies between 4 and 5 words, well below its minimum of 9. With 5 words the
// menu is not shown, and the line is left to the word count check. Commands such as
// get_paired_devices are exempt even with 2 words, while help gives the menu.
TEST(CommandTable, MenuInsteadOfAShortCommandThatNeedsTheClient) {
    struct Case {
        const char *command;
        int words;
        bool menu;
    };
    for (const Case c : {Case{"send", 4, true}, Case{"send", 2, true}, Case{"send", 5, false},
                         Case{"get_paired_devices", 2, false}, Case{"erase_paired_device", 3, false},
                         Case{"help", 2, true}}) {
        auto argv = line(c.command, c.words);
        EXPECT_EQ(menuInstead(c.words, argv.data()), c.menu) << c.command << " " << c.words;
    }
    // With the program's name alone there is no command word to judge, and the answer is false.
    EXPECT_FALSE(menuInstead(1, line("x", 1).data()));
}

// Compared in full, including the mixed line endings: a usage with an example ends in two bare
// newlines, report_loop has no example and ends after its arguments, and help has a title without
// dashes.
TEST(CommandTable, UsageTexts) {
    struct Case {
        const char *command;
        std::string text;
    };
    for (const Case &c : {Case{"pase-ble",
                               "-----2. Test CHIP PASE secure channel setup over BLE-----\r\nUsage:\r\n"
                               "\tujo_chip_client_test pase-ble <local_fabric_id> <local_node_id> <role> "
                               "<remote_node_id> <setup_code> <discriminator>\r\n"
                               "Example:\r\n\tujo_chip_client_test pase-ble 256 112233 0 12344321 58317460 3840\n\n"},
                          Case{"erase_paired_device",
                               "-----19. Test CHIP erase paired device-----\r\nUsage:\r\n"
                               "\tujo_chip_client_test erase_paired_device remote_node_id\r\n"
                               "Example:\r\n\tujo_chip_client_test erase_paired_device 12344321\n\n"},
                          Case{"report_loop",
                               "-----14. Test CHIP cluster attribute reporting in loop-----\r\nUsage:\r\n"
                               "\tujo_chip_client_test report_loop <local_fabric_id> <local_node_id> <role> "
                               "<remote_node_id> <remote_endpoint_id> <cluster_id> <attribute_id> <min_interval> "
                               "<max_interval> <loops>\r\n"},
                          Case{"help", "0. Display CHIP Tool CLI menu\r\n\tujo_chip_client_test help\r\n\n"}}) {
        Output out;
        printUsage(*findCommand(c.command), out.file());
        EXPECT_EQ(out.text(), c.text) << c.command;
    }
    Output acl;
    printUsage(*findCommand("write-acl"), acl.file());
    EXPECT_NE(acl.text().find("<entry_i_subject_j> ... <entry_i_subject_n>"), std::string::npos) << acl.text();
    EXPECT_NE(acl.text().find("auth_mode: 1-PASE 2-CASE 3-Group\r\n"), std::string::npos);
}

TEST(CommandTable, MenuListsItsUsagesInOrder) {
    Output out;
    printMenu(out.file());
    const std::string menu = out.text();
    EXPECT_EQ(menu.rfind("-----QCS CHIP Tool CLI Menu-----\r\nUsage:\r\n\tujo_chip_client_test command <args>\r\n\n"
                         "Menu:\r\n0. Display CHIP Tool CLI menu\r\n", 0), 0u);
    // Each search starts where the previous title was found, so a title that exists but stands too
    // early fails the test.
    size_t at = 0;
    for (const char *title : {"-----1. ", "-----2. ", "-----3. ", "-----4. ", "-----5. ", "-----6. ", "-----7. ",
                              "-----10. ", "-----11. ", "-----12. ", "-----13. ", "-----14. ", "-----16. ", "-----17. ",
                              "-----18. ", "-----19. ", "-----22. ", "-----24. "}) {
        const size_t found = menu.find(title, at);
        ASSERT_NE(found, std::string::npos) << title;
        at = found;
    }
    EXPECT_EQ(menu.find("-----20. "), std::string::npos);  // not every command is on the menu
}

// The command's name decides which lines appear: send and read include the task's own run time,
// get_paired_devices and erase_paired_device leave it out, quit prints just the overall time and
// help prints nothing. A failed result adds its error number.
TEST(CommandTable, ReportLines) {
    struct Case {
        const char *name;
        int result;
        bool commandLine;
        std::string text;
    };
    for (const Case &c : {Case{"send", 0, true,
                               "Effective task run time: 1.500000 seconds\r\nOverall test run time: 2.250000 seconds\r\n"
                               "Test case [send] PASS!\r\n"},
                          Case{"read", -7, false,
                               "Effective task run time: 1.500000 seconds\r\nTest case [read] FAIL! error=-7\r\n"},
                          Case{"get_paired_devices", 0, true,
                               "Overall test run time: 2.250000 seconds\r\nTest case [get_paired_devices] PASS!\r\n"},
                          Case{"erase_paired_device", -1, false, "Test case [erase_paired_device] FAIL! error=-1\r\n"},
                          Case{"help", 0, false, ""}, Case{"quit", 0, true, "Overall test run time: 2.250000 seconds\r\n"}}) {
        Output out;
        const double overall = 2.25;
        // A null pointer stands for a run that did not come from the command line, and the overall
        // time is then left out. Times print with six decimals, so 2.25 becomes 2.250000.
        printReport(c.name, c.result, 1.5, c.commandLine ? &overall : nullptr, out.file());
        EXPECT_EQ(out.text(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace mattertest
