// Runs as root: checks who may send events to whom.
#include "ujo_eventmgr.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/temp_root.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How long the children below wait for what they expect.
constexpr std::chrono::milliseconds kChildWait{30000};

std::atomic<int> g_count{0};
void count(ujoEventMgr_eventParams_s *p, void *) {
    if (p->eventId != 99)
        ++g_count;
    else
        g_count += 1000;  // the closing marker
}

// Child: as `uid`, subscribes to module 1100 and reports what came before
// the marker (event 99).
port::testing::Child subscriberAs(uid_t uid, int ready, int report) {
    return port::testing::Child([=] {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 2;
        ujoEventMgr_subscriberParams_t params{1, count, nullptr};
        ujoEventMgr_subscriberHandle_t h = nullptr;
        char ok = ujoEventMgr_registerSubscriber(1100, &params, &h) == 0 && ujoEventMgr_subscribe(&h, 1, 0) == 0;
        (void)!write(ready, &ok, 1);
        port::testing::eventually([] { return g_count >= 1000; }, kChildWait);
        char n = char(g_count.load() - 1000);
        (void)!write(report, &n, 1);
        return 0;
    });
}

std::atomic<bool> g_completed{false};
void completed(ujoEventMgr_eventParams_s *, void *) { g_completed = true; }

port::testing::Child publisherAs(uid_t uid, uint32_t event) {
    return port::testing::Child([=] {
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) return 2;
        // The completion report comes after the event was handed to every
        // socket, so the process may end then.
        ujoEventMgr_publisherOptions_t options{};
        ujoEventMgr_publisherHandle_t pub = nullptr;
        if (ujoEventMgr_setPublishNotifications(completed, nullptr, 1, &options) != 0 ||
            ujoEventMgr_registerPublisherEx(1100, &options, &pub) != 0 ||
            ujoEventMgr_publish(&pub, 1, event, nullptr) != 0)
            return 3;
        return port::testing::eventually([] { return g_completed.load(); }, kChildWait) ? 0 : 4;
    });
}

// Longer than the children above wait for what they expect.
bool exitedCleanly(port::testing::Child &&child) {
    return child.wait(kChildWait + std::chrono::milliseconds(10000)) == 0;
}

}  // namespace

TEST(EventMgrUsers, OnlySameUserOrRootMayPublishToASubscriber) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Users of every kind make their folders in the tree.
    port::testing::TempRoot root("evmgrroot");
    ASSERT_EQ(chmod(root.path().c_str(), 0777), 0);
    root.makeDir("/dev", 0777);
    const uid_t subscriber = 65534, stranger = 65533;
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    auto sub = subscriberAs(subscriber, ready[1], report[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_TRUE(exitedCleanly(publisherAs(stranger, 1)));    // refused
    EXPECT_TRUE(exitedCleanly(publisherAs(subscriber, 2)));  // same user
    EXPECT_TRUE(exitedCleanly(publisherAs(0, 3)));           // root
    EXPECT_TRUE(exitedCleanly(publisherAs(0, 99)));
    char n = -1;
    ASSERT_EQ(read(report[0], &n, 1), 1);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(exitedCleanly(std::move(sub)));
}

// The reverse direction: a socket that another user put in the module
// folder does not read the events of this user's publisher.
TEST(EventMgrUsers, PublisherSkipsSocketsOfOtherUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Users of every kind make their folders in the tree.
    port::testing::TempRoot root("evmgrroot");
    ASSERT_EQ(chmod(root.path().c_str(), 0777), 0);
    root.makeDir("/dev", 0777);
    const char *tmpl = root.path().c_str();
    const uid_t owner = 65534, stranger = 65533;
    int ready[2], report[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(report), 0);
    // The owner subscribes first, which makes the shared folders.
    auto sub = subscriberAs(owner, ready[1], report[1]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    // The stranger binds a plain socket in the module folder and counts what arrives.
    int toParent[2], go[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(go), 0);
    port::testing::Child spy([&] {
        if (setresgid(stranger, stranger, stranger) != 0 || setresuid(stranger, stranger, stranger) != 0) return 2;
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = std::string(tmpl) + "/dev/socket/eventmgr/1100/1.1";
        strcpy(addr.sun_path, path.c_str());
        char bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && chmod(path.c_str(), 0666) == 0;
        (void)!write(toParent[1], &bound, 1);
        char c;
        (void)!read(go[0], &c, 1);
        char buf[256];
        char got = recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0;
        (void)!write(toParent[1], &got, 1);
        return 0;
    });
    char bound = 0;
    ASSERT_EQ(read(toParent[0], &bound, 1), 1);
    ASSERT_EQ(bound, 1);
    EXPECT_TRUE(exitedCleanly(publisherAs(owner, 2)));
    EXPECT_TRUE(exitedCleanly(publisherAs(owner, 99)));
    char n = -1;
    ASSERT_EQ(read(report[0], &n, 1), 1);
    EXPECT_EQ(n, 1);  // the owner's own subscriber got it
    char c = 'g';
    ASSERT_EQ(write(go[1], &c, 1), 1);
    char spied = -1;
    ASSERT_EQ(read(toParent[0], &spied, 1), 1);
    EXPECT_EQ(spied, 0);
    EXPECT_TRUE(exitedCleanly(std::move(spy)));
    EXPECT_TRUE(exitedCleanly(std::move(sub)));
}
