#include "vantor/app/Entry.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "clientsdk/Logger.h"
#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/signals.h"
#include "port/testing/temp_root.h"
#include "vantorutil/System.h"

using namespace corvane::vantorApp;
using port::testing::Child;
using port::testing::eventually;
using port::testing::signalsPending;

namespace {

// Paths the child writes to, and the termination signal the test sends,
// set before the fork.
std::string g_journal;
std::string g_release;
int g_stopSignal = SIGTERM;
// Longer than any test waits before it releases a hold.
constexpr std::chrono::seconds kHoldLimit{60};

// Async-signal-safe: appends one line to the journal.
void note(const char* text) {
    int fd = open(g_journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t length = strlen(text);
    char line[128];
    if (length > sizeof line - 1) length = sizeof line - 1;
    memcpy(line, text, length);
    line[length] = '\n';
    ssize_t ignored = write(fd, line, length + 1);
    (void)ignored;
    close(fd);
}

std::string journal() {
    std::ifstream in(g_journal);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool released() { return access(g_release.c_str(), F_OK) == 0; }

void waitForRelease() { eventually(released, kHoldLimit); }

// Whether `signal` is ignored now.
bool ignored(int signal) {
    struct sigaction current = {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Stands for the application: runs until stopped; its shutdown may wait
// for the test's release.
class FakeApplication : public EntryApplication {
public:
    explicit FakeApplication(bool holdShutdown) : m_holdShutdown(holdShutdown) {}
    void run() override {
        note("run");
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopped; });
    }
    // By the time the application is asked to stop, a second termination
    // signal finds itself ignored: it cannot ask again.
    void stop() override {
        note(ignored(g_stopSignal) ? "stop" : "stop while the signal is still caught");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
    }
    void shutdown() override {
        note("shutdown");
        if (m_holdShutdown) waitForRelease();
        note("shut down");
    }

private:
    bool m_holdShutdown;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

// The exit timer on the test's clock: armed is noted; the test "fires" it
// by sending SIGALRM.
class NotedTimer : public ExitTimer {
public:
    bool arm() override {
        note("armed");
        return true;
    }
};

struct Start {
    bool holdCreate = false;
    bool holdShutdown = false;
    std::vector<std::string> args = {"config.json"};
};

int runFake(const Start& start) {
    std::vector<std::string> args = {"vantord"};
    args.insert(args.end(), start.args.begin(), start.args.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(&arg[0]);
    EntryOptions options;
    options.create = [start](const std::vector<std::string>& paths) -> std::shared_ptr<EntryApplication> {
        for (const auto& path : paths) note(("path " + path).c_str());
        if (start.holdCreate) {
            note("creating");
            waitForRelease();
        }
        if (paths.empty() || paths[0] == "refused") return nullptr;
        note("created");
        return std::make_shared<FakeApplication>(start.holdShutdown);
    };
    options.makeExitTimer = [] { return std::make_unique<NotedTimer>(); };
    options.makeLogSink = [] {
        return std::make_shared<orlinClientSDK::qvxCommon::utils::logger::PlatformLogSink>(
            "EntrySink", orlinClientSDK::qvxCommon::utils::logger::Level::DEBUG9);
    };
    return runEntry(static_cast<int>(argv.size()), argv.data(), options);
}

class EntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_journal = root.path() + "/journal";
        g_release = root.path() + "/release";
        g_stopSignal = SIGTERM;
    }
    bool noted(const std::string& line) {
        return eventually([&] { return journal().find(line + "\n") != std::string::npos; });
    }
    void release() { std::ofstream(g_release) << "go"; }
    std::string property(const char* name) { return corvane::util::System::getProperty(name, "<unset>"); }

    port::testing::TempRoot root;
};

}  // namespace

TEST_F(EntryTest, CommandLine) {
    auto usage = port::testing::runChildWithLog([] { _exit(runFake(Start{false, false, {}})); });
    EXPECT_EQ(usage.code, 1);
    EXPECT_TRUE(usage.contains(
        "VantorApp: USAGE: vantord <path_to_OrlinClientSDKConfig.json> [<path_to_overlay_SDKConfig.json>]"))
        << usage.dump();
    EXPECT_EQ(journal(), "");  // never created

    auto refused = port::testing::runChildWithLog([] {
        _exit(runFake(Start{false, false, {"refused", "b.json", "c.json"}}));
    });
    EXPECT_EQ(refused.code, 1);
    EXPECT_TRUE(refused.contains("VantorApp: Failed to create VantorApplication!")) << refused.dump();
    EXPECT_EQ(journal(), "path refused\npath b.json\npath c.json\n");
    EXPECT_EQ(property("com.corvane.vantor.INITIALIZE"), "MAIN");

    // The SDK's entries go to the sink installed, at INFO.
    auto sink = port::testing::runChildWithLog([] {
        Start start{false, false, {"refused"}};
        runFake(start);
        using namespace orlinClientSDK::qvxCommon::utils::logger;
        ocsdkDebug(LogEntry("EntryTest", "debugEntry"));
        ocsdkInfo(LogEntry("EntryTest", "infoEntry"));
    });
    bool viaSink = false;
    for (const auto& line : sink.lines)
        viaSink =
            viaSink || (line.rfind("EntrySink: ", 0) == 0 && line.find("EntryTest:infoEntry") != std::string::npos);
    EXPECT_TRUE(viaSink) << sink.dump();
    EXPECT_FALSE(sink.contains("debugEntry")) << sink.dump();
}

TEST_F(EntryTest, TerminationStopsThenShutsDown) {
    for (int signal : {SIGTERM, SIGINT}) {
        unlink(g_journal.c_str());
        g_stopSignal = signal;
        Child child([] { return runFake(Start{}); });
        ASSERT_TRUE(noted("run"));
        kill(child.pid(), signal);
        EXPECT_EQ(child.wait(), 0) << signal;
        EXPECT_EQ(journal(), "path config.json\ncreated\nrun\narmed\nstop\nshutdown\nshut down\n") << signal;
    }
}

TEST_F(EntryTest, SignalBeforeTheApplicationExistsIsIgnored) {
    Child child([] { return runFake(Start{true, false, {"config.json"}}); });
    ASSERT_TRUE(noted("creating"));
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(eventually([&] { return !signalsPending(child.pid()); }));
    release();
    ASSERT_TRUE(noted("run"));
    EXPECT_EQ(journal(), "path config.json\ncreating\ncreated\nrun\n");
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.wait(), 0);
}

TEST_F(EntryTest, SecondTerminationDuringShutdownIsIgnored) {
    ASSERT_TRUE(corvane::util::System::setProperty("com.corvane.vantor.SKIP_TIMER", "true"));
    Child child([] { return runFake(Start{false, true, {"config.json"}}); });
    ASSERT_TRUE(noted("run"));
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(noted("shutdown"));
    kill(child.pid(), SIGTERM);
    // No timer with SKIP_TIMER: its signal finds nothing armed.
    kill(child.pid(), SIGALRM);
    // Both dealt with (dropped, or their handlers run) before the shutdown
    // may end: an exit before they were taken would hide what they do.
    ASSERT_TRUE(eventually([&] { return !signalsPending(child.pid()); }));
    release();
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(WIFSIGNALED(child.status()));
    EXPECT_EQ(journal().find("armed"), std::string::npos) << journal();
}

TEST_F(EntryTest, ExitTimerEndsAHangingShutdown) {
    Child child([] { return runFake(Start{false, true, {"config.json"}}); });
    ASSERT_TRUE(noted("run"));
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(noted("shutdown"));
    kill(child.pid(), SIGALRM);  // the 2 seconds are up
    EXPECT_EQ(child.wait(), 1);
    EXPECT_EQ(journal().find("shut down"), std::string::npos);
}

TEST_F(EntryTest, RealExitTimerFires) {
    Child child([] {
        std::vector<std::string> args = {"vantord", "config.json"};
        char* argv[] = {&args[0][0], &args[1][0]};
        EntryOptions options;
        options.create = [](const std::vector<std::string>&) { return std::make_shared<FakeApplication>(true); };
        return runEntry(2, argv, options);
    });
    ASSERT_TRUE(noted("run"));
    kill(child.pid(), SIGTERM);
    ASSERT_TRUE(noted("shutdown"));
    EXPECT_EQ(child.wait(), 1);
}

namespace {
void previousHandler(int) { note("previous handler"); }
}  // namespace

TEST_F(EntryTest, CrashSignalRecordsItselfAndStops) {
    Child child([] {
        signal(SIGSEGV, previousHandler);
        return runFake(Start{});
    });
    ASSERT_TRUE(noted("run"));
    kill(child.pid(), SIGSEGV);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(journal(), "path config.json\ncreated\nrun\nprevious handler\narmed\nstop\nshutdown\nshut down\n");
    EXPECT_EQ(property("persist.vantor_app.from_crash"), "1");
    EXPECT_EQ(property("persist.vantor_app.crash_signum"), std::to_string(SIGSEGV));
    EXPECT_EQ(property("persist.vantor_app.crash_source_pid"), std::to_string(getpid()));
}

// A crash signal after the entry has ended (the process still on its way
// out) finds no exit timer: the entry's own is gone, and nothing arms it.
TEST_F(EntryTest, ACrashSignalAfterTheEndTouchesNoTimer) {
    Child child([] {
        const int code = runFake(Start{});
        raise(SIGSEGV);
        note("after");
        return code;
    });
    ASSERT_TRUE(noted("run"));
    kill(child.pid(), SIGTERM);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(journal(), "path config.json\ncreated\nrun\narmed\nstop\nshutdown\nshut down\nafter\n");
}
