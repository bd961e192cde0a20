#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ujo_log.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "port/testing/bus_verdict.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/process.h"
#include "port/testing/temp_root.h"

using namespace port::testing;
using namespace std::chrono_literals;

namespace {
constexpr char kSpawnedFlag[] = "--spawned-child";
constexpr char kLeavesARootFlag[] = "--exits-with-a-root";
}  // namespace

TEST(TimeScale, ReadsAPositiveFactorAndIgnoresNonsense) {
    struct Case {
        const char *value;
        double factor;
    } cases[] = {{"2", 2.0}, {"0.5", 0.5}, {"", 1.0}, {"-3", 1.0}, {"0", 1.0}, {"x", 1.0}, {"2x", 1.0}};
    for (const auto &c : cases) {
        setenv("UJO_TEST_TIME_SCALE", c.value, 1);
        EXPECT_DOUBLE_EQ(timeScale(), c.factor) << c.value;
    }
    setenv("UJO_TEST_TIME_SCALE", "3", 1);
    EXPECT_EQ(scaled(100ms), 300ms);
    unsetenv("UJO_TEST_TIME_SCALE");
    EXPECT_EQ(scaled(100ms), 100ms);
}

TEST(Eventually, SeesAConditionThatBecomesTrueAndGivesUpOnOneThatNeverDoes) {
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
    });
    EXPECT_TRUE(eventually([&] { return flag.load(); }));
    setter.join();
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([] { return false; }, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(TempRoot, PointsPortRootAtAFreshTreeAndRemovesIt) {
    std::string path;
    {
        TempRoot root("tst");
        path = root.path();
        EXPECT_EQ(std::string(getenv("PORT_ROOT")), path);
        struct stat st {};
        EXPECT_EQ(stat((path + "/dev/vipc").c_str(), &st), 0);
        std::string host = root.writeFile("/data/a/b.txt", "hello");
        std::ifstream in(host);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "hello");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(TempRoot, PathsWithoutTheirLeadingSlashStayInsideAndGoWithIt) {
    std::string path, file, dir;
    {
        TempRoot root("tst");
        path = root.path();
        file = root.writeFile("bad.cfg", "x");
        dir = root.makeDir("tmp");
        EXPECT_EQ(path + "/bad.cfg", file);
        EXPECT_EQ(path + "/tmp", dir);
        EXPECT_EQ(path + "/data/c", root.at("data/c"));
    }
    EXPECT_NE(access(file.c_str(), F_OK), 0);
    EXPECT_NE(access(dir.c_str(), F_OK), 0);
}

TEST(TempRoot, GoesUnderTmpdirWhenItIsSet) {
    TempRoot outer("out");
    const char *old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", outer.path().c_str(), 1);
    std::string inner;
    {
        TempRoot root("in");
        inner = root.path();
    }
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_EQ(0u, inner.rfind(outer.path() + "/in", 0)) << inner;
}

// A process that exits without destroying its root (a death test's freshly
// executed child) removes it as it goes; a forked child that exits leaves
// the roots of its parent alone.
TEST(TempRoot, OneLeftAtExitGoesWithItsOwnProcessOnly) {
    TempRoot outer("out");
    TempRoot kept("kept");
    Child forked([]() -> int { std::exit(0); });
    EXPECT_EQ(forked.wait(), 0);
    EXPECT_EQ(access(kept.path().c_str(), F_OK), 0);

    const char *old = getenv("TMPDIR");
    const std::string saved = old ? old : "";
    setenv("TMPDIR", outer.path().c_str(), 1);
    Child fresh = spawnSelf({kLeavesARootFlag});
    if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    EXPECT_EQ(fresh.wait(), 7);
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(outer.path())) {
        if (entry.path().filename().string().rfind("left", 0) == 0) left.push_back(entry.path().string());
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

TEST(LogCaptureTest, CollectsLinesWithLevelAndTag) {
    LogCapture capture;
    ujo_log(0, UJO_LOG_WARNING, "TagA", "first %d", 1);
    ujo_log(0, UJO_LOG_ERROR, "TagB", "second line");
    EXPECT_TRUE(capture.contains("first 1"));
    EXPECT_TRUE(capture.contains("second", UJO_LOG_ERROR));
    EXPECT_FALSE(capture.contains("second", UJO_LOG_WARNING));
    EXPECT_TRUE(capture.containsAll({"second", "line"}));
    EXPECT_FALSE(capture.containsAll({"first", "line"}));
    EXPECT_EQ(capture.count("line"), 1u);
    EXPECT_TRUE(capture.waitFor("first", 10ms));
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(LogCaptureTest, KeepsItsLowestLevelAndWaitsForLinesWithEveryNeedle) {
    LogCapture capture(UJO_LOG_INFO);
    ujo_log(0, UJO_LOG_DEBUG, "Tag", "too low");
    std::thread later([] {
        std::this_thread::sleep_for(20ms);
        ujo_log(0, UJO_LOG_INFO, "Tag", "late and complete");
    });
    EXPECT_TRUE(capture.waitForAll({"late", "complete"}, 2000ms));
    later.join();
    EXPECT_FALSE(capture.contains("too low"));
    EXPECT_FALSE(capture.waitForAll({"late", "missing"}, 10ms));
}

TEST(LogFileTest, ChildLinesReachTheParentThroughTheFile) {
    TempRoot root("lf");
    const std::string file = root.path() + "/child.log";
    Child child([&] {
        LogFile log(file);
        ujo_log(0, UJO_LOG_WARNING, "Kid", "from the child %d", 5);
        return 0;
    });
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(LogFile::has(file, {"Kid", "from the child 5"}, 10ms)) << LogFile::dump(file);
    EXPECT_FALSE(LogFile::has(file, {"from the parent"}, 10ms));
    EXPECT_EQ(LogFile::read(file).size(), 1u);
    EXPECT_TRUE(LogFile::read(root.path() + "/none.log").empty());
}

TEST(ChildTest, ReportsExitCodeThrowAndKill) {
    Child ok([] { return 7; });
    EXPECT_EQ(ok.wait(), 7);
    EXPECT_TRUE(ok.ended());
    Child thrower([]() -> int { throw 1; });
    EXPECT_EQ(thrower.wait(), 125);
    Child sleeper([] {
        pause();
        return 0;
    });
    EXPECT_EQ(sleeper.wait(20ms), Child::kNotExited);
    sleeper.kill(SIGTERM);
    EXPECT_TRUE(WIFSIGNALED(sleeper.status()));
}

TEST(ChildTest, RunChildWithLogCollectsTheLinesOfABodyThatEndsTheProcess) {
    ChildLog ended = runChildWithLog([] {
        ujoLog_log(0, 1, "Tag", "before %d", 1);
        std::exit(3);
    });
    EXPECT_EQ(ended.code, 3);
    EXPECT_EQ(ended.lines, std::vector<std::string>{"Tag: before 1"});
    EXPECT_TRUE(ended.contains("before"));
    EXPECT_EQ(runChildWithLog([] {}).code, 0);
}

TEST(ChildTest, SpawnSelfRunsTheProgramAfreshWithItsArguments) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // A thread allocating at the fork, as in the tests this is for.
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            auto block = std::make_unique<std::string>(4096, 'x');
            (*block)[0] = 'y';
        }
    });
    Child child = spawnSelf({kSpawnedFlag, "x y"}, [&] {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
    });
    stop = true;
    busy.join();
    close(fds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(child.wait(), 6);
    EXPECT_EQ(output, "spawned: x y\n");
}

TEST(RunProgram, FeedsInputAndCollectsOutput) {
    ProgramResult r = runProgram("/bin/sh", {"-c", "cat; echo err >&2; exit 3"}, "in\n", true);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.output, "in\nerr\n");
    EXPECT_EQ(runProgram("/nonexistent/program", {}).code, 127);
}

TEST(ProcessTest, TalksInLinesSeesItsEnvironmentAndEnds) {
    setenv("UJO_PROCESS_DROPPED", "x", 1);
    Process::Options options;
    options.setEnv = {"UJO_PROCESS_GREETING=hello"};
    options.unsetEnv = {"UJO_PROCESS_DROPPED"};
    Process shell({"/bin/sh", "-c",
                   "echo \"$UJO_PROCESS_GREETING ${UJO_PROCESS_DROPPED:-unset}\"; echo skipped; echo READY; "
                   "while read -r line; do echo \"got $line\"; done; exit 4"},
                  options);
    unsetenv("UJO_PROCESS_DROPPED");
    ASSERT_TRUE(shell.running());
    std::string line;
    ASSERT_TRUE(shell.readLine(line));
    EXPECT_EQ(line, "hello unset");
    EXPECT_EQ(shell.waitLine("READY"), "READY");
    EXPECT_TRUE(shell.writeLine("ping"));
    EXPECT_EQ(shell.waitLine("got "), "got ping");
    EXPECT_EQ(shell.waitLine("never", 20ms), "");
    shell.closeInput();
    const int status = shell.wait(5000ms);
    ASSERT_NE(status, Process::kNotEnded);
    EXPECT_EQ(WEXITSTATUS(status), 4);
    EXPECT_FALSE(shell.running());

    Process sleeper({"/bin/sleep", "30"});
    EXPECT_EQ(sleeper.wait(20ms), Process::kNotEnded);
    EXPECT_TRUE(WIFSIGNALED(sleeper.kill(SIGTERM)));

    Process missing({"/nonexistent/program"});
    EXPECT_EQ(WEXITSTATUS(missing.wait(5000ms)), 127);
}

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], kSpawnedFlag) == 0) {
        std::printf("spawned: %s\n", argv[2]);
        return 6;
    }
    if (argc == 2 && std::strcmp(argv[1], kLeavesARootFlag) == 0) {
        new TempRoot("left");  // never destroyed
        std::exit(7);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// The IPC thread's end of a program whose bus went before the tests'
// verdict was taken counts as a failure, not as the IPC library's abort.
TEST(BusVerdict, ABusLostBeforeTheVerdictEndsTheProgramAsFailed) {
    const ChildLog result = runChildWithLog([] {
        static void (*handler)() = nullptr;
        EXPECT_TRUE(endWithVerdictWhenBusGoes([](void (*given)()) { handler = given; }));
        if (handler) handler();
        std::abort();
    });
    EXPECT_EQ(result.code, 1);
}
