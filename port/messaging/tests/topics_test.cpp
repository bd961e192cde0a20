// Cloud topics of the messaging stand-in: messages published by ujomsg from
// another process reach the callbacks subscribed to their topic; queued
// messages land in the outbox, read back with jq and xxd.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <mutex>
#include <string>
#include <vector>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"
#include "ujo_messaging.h"
#include "ujo_messaging_control.h"

namespace {

// A callback may append while a test is polling, so both receive() and taken() hold the mutex
// around the vector.
struct Inbox {
    std::mutex mutex;
    std::vector<std::string> received;  // "source|payload"
    // Returns a copy made under the lock, so a test can index or compare it while receive() goes
    // on appending.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }
};

// The context is the Inbox given at subscription, so it has to outlive that subscription; this is
// why the tests make theirs static. Building the payload from its length keeps NUL bytes and needs
// no terminator.
int receive(const ujoMessaging_received_t *message, void *context) {
    auto *inbox = static_cast<Inbox *>(context);
    std::lock_guard<std::mutex> lock(inbox->mutex);
    inbox->received.push_back(std::string(message->source) + "|" + std::string(message->payload, message->length));
    return 0;
}

port::testing::ProgramResult shell(const std::string &command) {
    return port::testing::runProgram("/bin/sh", {"-c", command});
}

// One process, one inbox: the first subscription binds it under the root of
// that moment, so every test here shares the suite's root.
class MessagingTopics : public ::testing::Test {
protected:
    static void SetUpTestSuite() { root_ = new port::testing::TempRoot("msg"); }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    static port::testing::TempRoot *root_;
};
port::testing::TempRoot *MessagingTopics::root_ = nullptr;

TEST_F(MessagingTopics, InjectedMessagesReachTheTopicsSubscribers) {
    static Inbox commands, other;  // subscriptions last as long as the process
    ASSERT_EQ(ujoMessaging_subscribeToTopic("cmd/na/prod", receive, &commands), 0);
    ASSERT_EQ(ujoMessaging_subscribeToTopic("cmd/eu/prod", receive, &other), 0);
    // The tool counts inboxes that took the datagram, not callbacks. Both subscriptions above
    // share this process's single inbox, hence 1.
    const auto first = port::testing::runProgram(UJOMSG, {"inject", "cmd/na/prod", R"({"command":"ANALYZE"})"});
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.output, "delivered 1\n");
    // The tool's exit only shows that the datagram was queued on the socket; the callback may run
    // later, so the test has to wait.
    ASSERT_TRUE(port::testing::eventually([&] { return commands.taken().size() == 1; }));
    EXPECT_EQ(commands.taken()[0], R"(cmd/na/prod|{"command":"ANALYZE"})");
    // In-process publishing reaches the same callbacks, and only the topic's.
    EXPECT_EQ(ujoMessagingControl_publish("cmd/eu/prod", "x", 1), 1);
    EXPECT_EQ(ujoMessagingControl_publish("cmd/jp/prod", "y", 1), 0);
    // Checked without waiting, so this relies on the publish call having run the callback before
    // it returned.
    EXPECT_EQ(other.taken(), std::vector<std::string>{"cmd/eu/prod|x"});
    EXPECT_EQ(commands.taken().size(), 1u);
}

TEST_F(MessagingTopics, AnInboxLeftByAnEndedProcessIsDropped) {
    static Inbox mine;
    // Gives this process a live inbox even when the test runs alone; both counts of 1 below depend
    // on it.
    ASSERT_EQ(ujoMessaging_subscribeToTopic("mine", receive, &mine), 0);
    // A bound socket nobody reads any more, as an ended process leaves it.
    const std::string stale = root_->at("/messaging/inbox/999999999");
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", stale.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // Closing leaves the socket's file in the folder. With no reader behind it, the tool's sendto
    // fails with ECONNREFUSED, which makes it unlink the path and not count it.
    close(fd);
    // No one subscribes to this topic, yet the own inbox still counts: the tool sends to every
    // inbox without looking at subscriptions.
    const auto result = port::testing::runProgram(UJOMSG, {"inject", "nobody-listens", "p"});
    EXPECT_EQ(result.output, "delivered 1\n");  // this process's own inbox
    EXPECT_EQ(shell("ls " + root_->at("/messaging/inbox") + " | wc -l").output, "1\n");
    // The empty topic is refused by the tool's inject() and the unknown command by its main(),
    // both before a socket is opened.
    EXPECT_EQ(port::testing::runProgram(UJOMSG, {"inject", "", "p"}).code, 2);
    EXPECT_EQ(port::testing::runProgram(UJOMSG, {"send", "t", "p"}).code, 2);
}

TEST_F(MessagingTopics, QueuedMessagesLandInTheOutbox) {
    // A NUL, a byte that is not valid UTF-8 and a quote: the data must survive being stored in a
    // JSON line, which it does as hex text that xxd turns back into bytes.
    const uint8_t data[] = {0x1f, 0x8b, 0x00, 0xff, '"'};
    const ujoMessaging_message_t message{"up/na", sizeof data, data};
    const ujoMessaging_options_t options{1, 604800};
    ASSERT_EQ(ujoMessaging_queue(&message, &options), 0);
    const std::string outbox = root_->at("/messaging/outbox.jsonl");
    // jq prints one array per outbox line, so this exact match also needs the message to be the
    // only one queued under the shared root.
    EXPECT_EQ(shell("jq -c '[.topic,.length,.persistent,.expirySeconds]' " + outbox).output,
              "[\"up/na\",5,1,604800]\n");
    EXPECT_EQ(shell("jq -r .data " + outbox + " | xxd -r -p | od -An -tx1").output, " 1f 8b 00 ff 22\n");
}

TEST_F(MessagingTopics, BadArgumentsAreRefused) {
    const std::string longTopic(UJO_MESSAGING_MAX_TOPIC + 1, 't');
    const uint8_t byte = 0;
    const ujoMessaging_message_t noTopic{nullptr, 1, &byte}, noData{"t", 1, nullptr}, emptyTopic{"", 1, &byte};
    const ujoMessaging_message_t valid{"t", 1, &byte};
    const ujoMessaging_options_t options{1, 1};
    const std::string outbox = root_->at("/messaging/outbox.jsonl");
    // A missing outbox counts as 0 lines, because cat's error is discarded and wc reads empty
    // input; the test therefore works whether or not something was queued before.
    const auto lines = [&] { return shell("cat " + outbox + " 2>/dev/null | wc -l").output; };
    const std::string before = lines();
    // The calls run while this array is being initialized, so `before` must be taken above it.
    // Null topics, callbacks, messages and data give -9; empty or overlong topics give -11, and so
    // do null options.
    struct Case {
        const char *what;
        int got, expected;
    } cases[] = {
        {"subscribe without topic", ujoMessaging_subscribeToTopic(nullptr, receive, nullptr), -9},
        {"subscribe without callback", ujoMessaging_subscribeToTopic("t", nullptr, nullptr), -9},
        {"subscribe to an empty topic", ujoMessaging_subscribeToTopic("", receive, nullptr), -11},
        {"subscribe to a long topic", ujoMessaging_subscribeToTopic(longTopic.c_str(), receive, nullptr), -11},
        {"queue nothing", ujoMessaging_queue(nullptr, &options), -9},
        {"queue without topic", ujoMessaging_queue(&noTopic, &options), -9},
        {"queue without data", ujoMessaging_queue(&noData, &options), -9},
        {"queue on an empty topic", ujoMessaging_queue(&emptyTopic, &options), -11},
        {"queue without options", ujoMessaging_queue(&valid, nullptr), -11},
    };
    for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(lines(), before);
}

}  // namespace
