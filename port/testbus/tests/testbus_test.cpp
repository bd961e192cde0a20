#include "port/testbus.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs a shell command, returning its exit status and standard output.
int run(const std::string &cmd, std::string *out) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    int st = pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(TestBus, ChildrenReachThePrivateBusAndStopCleansUp) {
    const char *before = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::string saved = before ? before : "";
    port::TestBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    std::string folder = bus.folder();
    EXPECT_NE(bus.address().find("unix:path=" + folder + "/bus"), std::string::npos) << bus.address();
    EXPECT_EQ(std::string(getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.address());

    // A child process on the bus: the daemon answers it, and its own id is
    // the one our socket gives.
    std::string out;
    EXPECT_EQ(run("dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                  "org.freedesktop.DBus.ListNames 2>&1",
                  &out),
              0)
        << out;
    EXPECT_NE(out.find("org.freedesktop.DBus"), std::string::npos) << out;

    // A second bus in the same process is independent.
    {
        port::TestBus other;
        ASSERT_TRUE(other.start(&error)) << error;
        EXPECT_NE(other.folder(), folder);
        EXPECT_NE(other.address(), bus.address());
        other.stop();
        EXPECT_EQ(std::string(getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.address());
    }

    pid_t pid = bus.pid();
    bus.stop();
    EXPECT_FALSE(bus.running());
    EXPECT_NE(kill(pid, 0), 0);
    struct stat st;
    EXPECT_NE(stat(folder.c_str(), &st), 0);
    const char *after = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_EQ(std::string(after ? after : ""), saved);
}

TEST(TestBus, PolicyLetsTheUserOwnNamesAndCallServices) {
    port::TestBus bus;
    std::string error;
    ASSERT_TRUE(bus.start(&error)) << error;
    // The policy names the current user; a method call to a service that is
    // not there is answered by the bus as unknown, not refused.
    std::string out;
    run("dbus-send --system --print-reply --dest=com.kiln42.nobody /default com.kiln42.nobody.getxInt 2>&1", &out);
    EXPECT_NE(out.find("ServiceUnknown"), std::string::npos) << out;
    out.clear();
    run("cat " + bus.folder() + "/system-bus.conf", &out);
    EXPECT_NE(out.find("<allow own=\"*\"/>"), std::string::npos);
    EXPECT_EQ(out.find("@USER@"), std::string::npos);
}
