#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ujo_log.h>
#include <unistd.h>

#include <algorithm>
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
#include "port/testing/session.h"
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
    // True from its third look on: asked again after each false, and no
    // more once true.
    int looks = 0;
    EXPECT_TRUE(eventually([&] { return ++looks >= 3; }));
    EXPECT_EQ(looks, 3);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(eventually([] { return false; }, 30ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, scaled(30ms));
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

// The child of a death test runs the test afresh and makes roots of its
// own: they go inside its parent's root, so one left by a child that died
// by a signal (no exit handler ran) goes when the parent's root does.
TEST(TempRoot, ADeathTestsChildMakesItsRootsInsideItsParentsRoot) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    TempRoot parent("parent");
    EXPECT_DEATH(
        {
            TempRoot child("child");
            std::fprintf(stderr, "child root %s\n", child.path().c_str());
            std::abort();
        },
        "child root " + parent.path() + "/");
    std::vector<std::string> inside;
    for (const auto &entry : std::filesystem::directory_iterator(parent.path()))
        inside.push_back(entry.path().filename().string());
    EXPECT_EQ(1, std::count_if(inside.begin(), inside.end(), [](const std::string &name) {
                  return name.rfind("parent", 0) == 0;
              })) << "the child's own run of this test made its root here and left it";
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

TEST(ProgramSessionTest, TheNthLineCountsLinesAWaitForAnotherPassedOver) {
    ProgramSession session("/bin/sh", {"-c", "echo answer 1; echo SENT; read -r line; echo answer 2; echo DONE"});
    // The first answer came before the echo waited for, and was passed over.
    EXPECT_EQ(session.waitFor("SENT"), "SENT");
    EXPECT_EQ(session.waitForNth("answer", 1), "answer 1");
    EXPECT_TRUE(session.send("go"));
    EXPECT_EQ(session.waitForNth("answer", 2), "answer 2");
    // Nothing of the unread lines was taken: the next wait still finds DONE.
    EXPECT_EQ(session.waitFor("DONE"), "DONE");
    EXPECT_EQ(session.waitForNth("answer", 3, std::chrono::milliseconds(50)), "");
    EXPECT_EQ(session.finish(), 0);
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

namespace {

// This process as the subreaper of its descendants while it lives: an
// orphan of a child that died comes back here to be reaped and seen.
struct Subreaper {
    Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// A line from `fd` within the default wait (scaled); "" without one.
std::string lineFrom(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + scaled(kDefaultWait);
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0 || ::read(fd, &c, 1) != 1) return "";
        line.push_back(c);
    }
    line.pop_back();
    return line;
}

}  // namespace

// A test process that dies without its teardown (here a forked child that
// kills itself) takes its programs with it, by the signal each asked for;
// a program started from a helper thread outlives that thread.
TEST(ProcessTest, AProgramEndsWithTheTestProcessNotWithTheThreadThatStartedIt) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        const Subreaper subreaper;
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        Child testProcess([&] {
            ::close(report[0]);
            Process::Options options;
            options.parentDeathSignal = signal;
            std::unique_ptr<Process> program;
            pid_t helper = 0;
            std::thread([&] {
                helper = static_cast<pid_t>(::syscall(SYS_gettid));
                // Answers once, then runs until a signal ends it (not at the
                // end of its input, which the dying test process closes).
                program = std::make_unique<Process>(
                    std::vector<std::string>{"/bin/sh", "-c", "read -r line; echo \"$line\"; exec sleep 600"}, options);
            }).join();
            // The helper thread is gone (its parent-death signal sent, had
            // it been the program's parent) before the program is asked.
            const std::string task = "/proc/self/task/" + std::to_string(helper);
            const bool helperGone = eventually([&] { return !std::filesystem::exists(task); });
            std::string echo;
            const bool answers = helperGone && program->writeLine("alive") && program->readLine(echo) && echo == "alive";
            const std::string line = std::to_string(answers ? program->pid() : 0) + "\n";
            if (::write(report[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
            ::kill(::getpid(), SIGKILL);  // no destructor runs
            return 0;
        });
        ::close(report[1]);
        const pid_t program = static_cast<pid_t>(std::atoi(lineFrom(report[0]).c_str()));
        ::close(report[0]);
        ASSERT_GT(program, 0) << "the program answers after the thread that started it ended";
        EXPECT_EQ(testProcess.wait(), Child::kNotExited);
        EXPECT_TRUE(WIFSIGNALED(testProcess.status()) && WTERMSIG(testProcess.status()) == SIGKILL);
        int status = 0;
        ASSERT_TRUE(eventually([&] { return ::waitpid(program, &status, WNOHANG) == program; }))
            << "the orphaned program still runs";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    }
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
