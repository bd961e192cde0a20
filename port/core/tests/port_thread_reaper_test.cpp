#include "port/port_thread_reaper.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <string>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"

namespace {

// Pipes between the test and its child: the child reports on `out`, and its
// handed-over thread waits on `release` for the test's word.
int g_out = -1;
int g_release = -1;

void say(const char *text) { (void)!write(g_out, text, strlen(text)); }

// Registered after the hand-over, so it runs before the reaper's own
// exit-time join: the process has begun to exit.
void sayExiting() { say("exiting\n"); }

// Blocks until the test releases it, then says it ended.
void heldThenEnded() {
    char c = 0;
    (void)!read(g_release, &c, 1);
    say("ended\n");
}

std::string readAll(int fd) {
    std::string text;
    char buffer[64];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// Whether every thread of the process but the calling one sleeps (waits
// for an event), so that none holds a lock a forked child would need.
bool othersAsleep() {
    const std::string self = std::to_string(static_cast<long>(gettid()));
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool asleep = true;
    while (dirent *e = readdir(tasks)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream in("/proc/self/task/" + tid + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t end = stat.rfind(')');
        if (end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] != 'S') asleep = false;
    }
    closedir(tasks);
    return asleep;
}

enum class HandedBy { AnotherThread, ItSelf };

class ThreadReaperExit : public ::testing::TestWithParam<HandedBy> {};

// The process exits only once the thread handed over has ended: the test
// lets the thread end only after the child has begun to exit.
TEST_P(ThreadReaperExit, ExitWaitsForAThreadHandedOver) {
    int out[2], release[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(release), 0);
    const HandedBy by = GetParam();
    port::testing::Child child([&] {
        close(out[0]);
        close(release[1]);
        g_out = out[1];
        g_release = release[0];
        if (by == HandedBy::AnotherThread) {
            port::reapThread(std::thread(heldThenEnded));
        } else {
            std::atomic<bool> assigned{false}, handed{false};
            std::thread *self = new std::thread;
            *self = std::thread([self, &assigned, &handed] {
                while (!assigned) std::this_thread::yield();
                port::reapThread(std::move(*self));
                handed = true;
                heldThenEnded();
            });
            assigned = true;
            while (!handed) std::this_thread::yield();
            delete self;
        }
        std::atexit(sayExiting);
        std::exit(0);
        return 1;
    });
    close(out[1]);
    close(release[0]);
    std::string said;
    char c = 0;
    while (said.find("exiting\n") == std::string::npos && read(out[0], &c, 1) == 1) said += c;
    ASSERT_EQ(said, "exiting\n");
    ASSERT_EQ(write(release[1], "x", 1), 1);
    said += readAll(out[0]);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(said, "exiting\nended\n") << "the process exited while the thread still ran";
    close(out[0]);
    close(release[1]);
}

INSTANTIATE_TEST_SUITE_P(HandedBy, ThreadReaperExit, ::testing::Values(HandedBy::AnotherThread, HandedBy::ItSelf),
                         [](const ::testing::TestParamInfo<HandedBy> &info) {
                             return info.param == HandedBy::AnotherThread ? "AnotherThread" : "ItSelf";
                         });

// A forked child has none of its parent's threads: it reaps its own and
// exits without waiting for the parent's, which are still running there.
TEST(ThreadReaper, AForkedChildWaitsOnlyForItsOwnThreads) {
    int out[2], release[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(release), 0);
    port::testing::Child parent([&] {
        close(out[0]);
        g_out = out[1];
        g_release = release[0];
        port::reapThread(std::thread(heldThenEnded));  // held until the end
        // Forked only once the reaper and the held thread wait: the child
        // must find no lock of the allocator held.
        if (!port::testing::eventually(othersAsleep)) return 3;
        const pid_t pid = fork();
        if (pid == 0) {
            port::reapThread(std::thread([] { say("child thread\n"); }));
            std::exit(0);
        }
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return 2;
        say(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "child exited\n" : "child failed\n");
        (void)!write(release[1], "x", 1);
        std::exit(0);
        return 1;
    });
    close(out[1]);
    close(release[0]);
    close(release[1]);
    const std::string said = readAll(out[0]);
    EXPECT_EQ(parent.wait(), 0);
    EXPECT_EQ(said, "child thread\nchild exited\nended\n");
    close(out[0]);
}

TEST(ThreadReaper, ANotJoinableThreadIsIgnored) { port::reapThread(std::thread()); }

}  // namespace
