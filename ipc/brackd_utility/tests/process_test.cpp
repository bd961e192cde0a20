// Thread naming, process lookup, signalling and restart requests.
#include "brackd/ProcessUtil.h"
#include "brackd/ThreadUtil.h"

#include "cutils/properties.h"
#include "port/testing/child.h"
#include "test_support.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

using util::ProcessUtil;

namespace {

std::string commOf(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

TEST(ThreadUtil, NamesAndIdentifiesTheCallingThread) {
    pid_t tid = 0;
    int rc = -1;
    std::string name;
    std::thread t([&] {
        tid = get_current_tid();
        rc = set_name_of_current_thread("brackd-worker");
        name = commOf(tid);
    });
    t.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(name, "brackd-worker");
    EXPECT_NE(tid, ::getpid());
    EXPECT_EQ(get_current_tid(), ::getpid());  // the main thread
}

TEST(ProcessUtil, FindsAndStopsProcessesByExactName) {
    std::string name = "bdt" + std::to_string(::getpid() % 100000);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    port::testing::Child named([&] {
        ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
        return 0;
    });
    const pid_t child = named.pid();
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(ProcessUtil::getPidsByProcessName(name), std::vector<int>{child});
    EXPECT_TRUE(ProcessUtil::getPidsByProcessName(name.substr(0, name.size() - 1)).empty());
    EXPECT_TRUE(ProcessUtil::getPidsByProcessName(name + "x").empty());

    EXPECT_TRUE(ProcessUtil::killProcess(child));
    EXPECT_EQ(named.wait(), port::testing::Child::kNotExited);
    EXPECT_TRUE(WIFSIGNALED(named.status()) && WTERMSIG(named.status()) == SIGTERM);
    EXPECT_FALSE(ProcessUtil::killProcess(child));  // gone
    EXPECT_TRUE(ProcessUtil::getPidsByProcessName(name).empty());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(ProcessUtil, RefusesPidsThatNameGroups) {
    // 0 and -1 would reach this test's own process group or every process.
    EXPECT_FALSE(ProcessUtil::killProcess(0));
    EXPECT_FALSE(ProcessUtil::killProcess(-1));
    EXPECT_FALSE(ProcessUtil::killProcess(-::getpgrp()));
}

TEST(ProcessUtil, RestartIsRequestedThroughTheInitProperty) {
    port::testing::TempRoot root("brackd");
    EXPECT_TRUE(ProcessUtil::restartProcessByName("audiod"));
    char value[PROPERTY_VALUE_MAX];
    property_get("ctl.restart", value, "");
    EXPECT_STREQ(value, "audiod");
    EXPECT_FALSE(ProcessUtil::restartProcessByName(std::string(PROPERTY_VALUE_MAX, 'a')));
    property_get("ctl.restart", value, "");
    EXPECT_STREQ(value, "audiod");
}

}  // namespace
