/*
 * Checks the texts given for commands and states, the two tables cmdDict and stateDict, and the
 * queue that carries commands between threads. The queue tests post commands with different
 * payload types, then take them out again and read each through the accessor for its type. take()
 * reports by its result whether it filled the event, so a drain loop ends when the queue is empty.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "wlancore/ManagerTypes.h"

namespace wlan {
namespace {

TEST(ManagerTypes, CommandAndStateTexts) {
    // The gaps 16, 18 and 21 and the outside values 34 and -1 must give the fallback text, while
    // 10000 has a text of its own.
    const struct {
        int value;
        const char *text;
    } commands[] = {{0, "Start"},          {3, "Connect"},        {16, "<Cmd unknown>"},      {18, "<Cmd unknown>"},
                    {21, "<Cmd unknown>"}, {22, "WPA Event"},     {32, "Restart Supplicant"}, {33, "Stop"},
                    {34, "<Cmd unknown>"}, {-1, "<Cmd unknown>"}, {10000, "BadValue"}};
    for (const auto &c : commands) EXPECT_STREQ(str(static_cast<Cmd>(c.value)), c.text) << c.value;
    const struct {
        int value;
        const char *text;
    } states[] = {{0, "Not available"}, {1, "Idle"}, {2, "Associated"}, {3, "Searching"}, {4, "<State unknown>"}};
    for (const auto &s : states) EXPECT_STREQ(str(static_cast<State>(s.value)), s.text) << s.value;
}

TEST(ManagerTypes, TablesEndWithAnEmptyEntry) {
    size_t commands = 0;
    while (cmdDict[commands].text) ++commands;
    EXPECT_EQ(commands, 32u);
    // The value 0 is also that of "Start", so only the null text can mark the end of a table.
    EXPECT_EQ(cmdDict[commands].value, 0);
    size_t states = 0;
    while (stateDict[states].text) ++states;
    EXPECT_EQ(states, 4u);
}

TEST(CommandQueue, OldestFirstWithEachPayloadKept) {
    CommandQueue queue;
    NetworkItem item;
    item.ssid = "Home";
    queue.post({Cmd::Connect, item});
    queue.post({Cmd::Scan, 1});
    queue.post({Cmd::EnableNetwork, std::string("Office")});
    queue.post({Cmd::Stop, {}});
    ControlEvent event;
    ASSERT_TRUE(queue.take(event));
    EXPECT_EQ(event.cmd, Cmd::Connect);
    ASSERT_NE(event.item(), nullptr);
    EXPECT_EQ(event.item()->ssid, "Home");
    ASSERT_TRUE(queue.take(event));
    ASSERT_NE(event.number(), nullptr);
    EXPECT_EQ(*event.number(), 1);
    ASSERT_TRUE(queue.take(event));
    ASSERT_NE(event.text(), nullptr);
    EXPECT_EQ(*event.text(), "Office");
    ASSERT_TRUE(queue.take(event));
    EXPECT_EQ(event.cmd, Cmd::Stop);
    // The same event object held "Office" a moment ago, so take() has to replace the payload as
    // well as the command.
    EXPECT_EQ(event.text(), nullptr);
    EXPECT_FALSE(queue.take(event));
}

TEST(CommandQueue, PostersOnManyThreadsLoseNothing) {
    CommandQueue queue;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&queue, t] {
            // The number carries the poster and its position: poster 2 at step 17 posts 2017,
            // split again below into 2017 / 1000 = 2 and 2017 % 1000 = 17.
            for (int i = 0; i < 250; ++i) queue.post({Cmd::Scan, t * 1000 + i});
        });
    }
    for (std::thread &poster : posters) poster.join();
    EXPECT_EQ(queue.size(), 1000u);
    // Starting at -1 lets position 0 pass the strictly greater check.
    std::vector<int> last(4, -1);
    ControlEvent event;
    while (queue.take(event)) {
        const int value = *event.number();
        // Each poster's commands stay in the order it posted them.
        EXPECT_GT(value % 1000, last[value / 1000]);
        last[value / 1000] = value % 1000;
    }
    for (int t = 0; t < 4; ++t) EXPECT_EQ(last[t], 249);
}

}  // namespace
}  // namespace wlan
