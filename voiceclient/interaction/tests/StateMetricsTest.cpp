/*
 * Checks the state record written every two minutes and the verifier that restarts the LED
 * controller after too many animation time-outs in a row. Both use an executor on a manual clock,
 * so a test moves time itself, but tasks and metric writes finish later; their results are
 * therefore polled from the metrics files with eventually. Restarts are seen from outside, by
 * watching the property folder for replaced files.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AudioDaemon.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "ujo_metric_reader.h"
#include "vantor/interaction/StateMetrics.h"
#include "vantorutil/System.h"

namespace corvane {
namespace vantorApp {
namespace {

using port::testing::eventually;
using namespace std::chrono_literals;

// Every counter of `source`, summed per name.
std::map<std::string, int64_t> counters(const std::string& source) {
    std::map<std::string, int64_t> sums;
    for (const auto& event : port::metrics::readQmetEvents())
        if (event.source == source)
            for (const auto& c : event.counters) sums[c.first] += c.second;
    return sums;
}

// Unlike counters(), this keeps matching events apart, so a test can count records and look at one
// by its index.
std::vector<port::metrics::QmetEvent> records(const std::string& source) {
    std::vector<port::metrics::QmetEvent> out;
    for (auto& event : port::metrics::readQmetEvents())
        if (event.source == source) out.push_back(event);
    return out;
}

class StateMetricsTest : public ::testing::Test {
protected:
    port::testing::TempRoot root{"smet"};
    port::testing::LogCapture log;
    std::shared_ptr<util::ManualTaskClock> clock = std::make_shared<util::ManualTaskClock>();
    std::shared_ptr<util::ScheduledExecutor> executor = util::ScheduledExecutor::create(clock);
};

TEST_F(StateMetricsTest, ARecordEveryTwoMinutes) {
    EXPECT_FALSE(StateMetrics::create(nullptr));
    EXPECT_TRUE(log.contains("create StateMetrics failed reason:=null scheduledExecutor"));
    // The volume at creation is the audio daemon's.
    audiotest::AudioHost host(root);
    ASSERT_TRUE(host.ready());
    ASSERT_TRUE(host.writeInt("MainVolume", 42));
    // The write has to be visible before the metrics object is created, since the volume is picked
    // up at creation. Starting from -1 keeps a failed read from looking like a match.
    ASSERT_TRUE(eventually([&] {
        int volume = -1;
        return host.readInt("MainVolume", &volume) && volume == 42;
    }));
    auto metrics = StateMetrics::create(executor);
    ASSERT_TRUE(metrics);
    metrics->setCallState(1);
    // 2 is refused and the earlier 1 stays, as the CallState in the first record shows.
    metrics->setCallState(2);
    EXPECT_TRUE(log.contains("setCallState failed with callstate:=2"));
    metrics->onAudioPlayerStateChange(1, false);
    metrics->start();
    // 119999 + 1 = 120000 ms, exactly one period.
    clock->advance(119999ms);
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return records("State").size() == 1; }));
    auto first = records("State")[0].counters;
    EXPECT_EQ(first, (std::map<std::string, int64_t>{{"CallState", 1}, {"AudioPlayerState", 1}, {"AudioVolume", 42}}));

    metrics->setVolume(7);
    metrics->onAudioPlayerStateChange(2, false);
    clock->advance(120000ms);
    ASSERT_TRUE(eventually([&] { return records("State").size() == 2; }));
    // CallState is carried over although it was not set again; player state 2 is recorded as 0,
    // where state 1 gave 1, and the volume set by hand replaces the daemon's 42.
    EXPECT_EQ(records("State")[1].counters,
              (std::map<std::string, int64_t>{{"CallState", 1}, {"AudioPlayerState", 0}, {"AudioVolume", 7}}));
    metrics.reset();  // no record after the object went
    clock->advance(240000ms);
    // A missing record cannot be waited for, so later tasks are scheduled after two more periods
    // have passed; once the marker has run, the count is read.
    auto keeper = executor->createTask(1ms, [] {});
    std::atomic<bool> ran{false};
    auto marker = executor->createTask(2ms, [&] { ran = true; });
    clock->advance(2ms);
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    EXPECT_EQ(records("State").size(), 2u);
}

// Writes of the restart property, in order (each write replaces the file).
class PropertyWatch {
public:
    // The folder must exist and the watch must be set up before the first write, or that write
    // goes uncounted. Non-blocking mode lets writesOf() stop when no events are queued instead of
    // hanging.
    explicit PropertyWatch(const std::string& folder) : m_fd(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~PropertyWatch() { close(m_fd); }
    // Returns a running total, not the writes since the last call. Events for other names are
    // consumed and dropped, so one watch should be asked about one name only.
    size_t writesOf(const std::string& name) {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                // A replaced file arrives by rename, so only the move counts; counting the close
                // of a written file too could count one write twice.
                if (event->len && name == event->name && (event->mask & IN_MOVED_TO)) ++m_writes;
                // Records vary in size: a fixed header followed by len bytes of padded name.
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_writes;
    }

private:
    int m_fd;
    size_t m_writes = 0;
};

class VerifierTest : public StateMetricsTest {
protected:
    // Runs the time-outs one by one, waiting for each to be counted, because a start while another
    // verification is pending adds no new task.
    void timeOut(const std::shared_ptr<DeviceAnimationVerifier>& verifier, int times) {
        for (int i = 0; i < times; ++i) {
            // A counter not yet recorded reads as 0 here, since the map lookup inserts it.
            const int64_t before = counters("Animations")["AnimationVerification.failures"];
            ASSERT_TRUE(verifier->startAnimationVerificationWithTimeout(500, "boot"));
            clock->advance(500ms);
            ASSERT_TRUE(eventually([&] { return counters("Animations")["AnimationVerification.failures"] == before + 1; }));
            // The time-out counts under the verifier's lock and then writes the
            // restart: the threshold's read waits for it to be done.
            verifier->threshold();
        }
    }
};

TEST_F(VerifierTest, RestartsTheLedControllerPastARisingThreshold) {
    EXPECT_FALSE(DeviceAnimationVerifier::create(nullptr));
    EXPECT_TRUE(log.contains("createFailed reason=null scheduledExecutor"));
    const std::string folder = root.makeDir("/data/property");
    PropertyWatch watch(folder);
    auto verifier = DeviceAnimationVerifier::create(executor);
    ASSERT_TRUE(verifier);
    // Four failures only reach the initial threshold of 4; a restart needs more than that.
    timeOut(verifier, 4);
    EXPECT_EQ(watch.writesOf("glowctl.restart"), 0u);
    EXPECT_TRUE(log.contains("Verification has failed:animation=boot,numConsecutiveFailures=3") ||
                log.contains("animation=boot,numConsecutiveFailures=3"));
    timeOut(verifier, 1);  // the fifth: 5 > 4
    // One restart writes the property twice and leaves it at "0", so the totals go 0, 2, 4 over
    // this test.
    EXPECT_EQ(watch.writesOf("glowctl.restart"), 2u);
    EXPECT_EQ(util::System::getProperty("glowctl.restart", ""), "0");
    EXPECT_EQ(verifier->threshold(), 9);
    // Counters are recorded on the metrics queue, after the verifier's lock.
    EXPECT_TRUE(eventually([&] { return counters("Animations")["AnimationVerification.failuresPastThreshold"] == 1; }));
    timeOut(verifier, 4);  // up to nine in a row: no restart
    EXPECT_EQ(watch.writesOf("glowctl.restart"), 2u);
    // A restart does not clear the run of failures: 5 + 4 + 1 = 10, which is past 9. The threshold
    // went 4, 9, 19, each time twice the old value plus one.
    timeOut(verifier, 1);
    EXPECT_EQ(watch.writesOf("glowctl.restart"), 4u);
    EXPECT_EQ(verifier->threshold(), 19);

    // A restart that cannot be written keeps the threshold.
    verifier->markAnimationVerificationSuccess("none");
    // The success above put the threshold back to 4 and ended the run, so five new failures ask
    // for a restart again. Without write permission on the folder the property file cannot be
    // replaced.
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    timeOut(verifier, 5);
    EXPECT_TRUE(log.contains("Could not successfully restart glowctl"));
    EXPECT_EQ(verifier->threshold(), 4);
    chmod(folder.c_str(), 0755);
}

TEST_F(VerifierTest, SuccessBeforeTheTimeOutAndRecoveryCounters) {
    auto verifier = DeviceAnimationVerifier::create(executor);
    ASSERT_TRUE(verifier);
    EXPECT_FALSE(verifier->startAnimationVerificationWithTimeout(0, "boot"));
    EXPECT_TRUE(log.contains("Failed to create scheduled task for verification"));
    // Three failures stay below the restart threshold but give the later success something to
    // recover from.
    timeOut(verifier, 3);

    // Twice within its time-out: one task; the success stops it.
    ASSERT_TRUE(verifier->startAnimationVerificationWithTimeout(500, "boot"));
    ASSERT_TRUE(verifier->startAnimationVerificationWithTimeout(500, "boot"));
    EXPECT_EQ(log.count("Beginning verification"), 5u);  // the refused one, three failures, this one
    verifier->markAnimationVerificationSuccess("boot");
    EXPECT_TRUE(log.contains("Verification was successful:animation=boot") ||
                log.contains("animation=boot:Verification was successful"));
    // Twice the time-out passes; a task still pending would fire here and raise the failures from
    // 3 to 4.
    clock->advance(1000ms);
    std::atomic<bool> ran{false};
    auto marker = executor->createTask(1ms, [&] { ran = true; });
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return ran.load(); }));
    // The metrics file is written after the counting call returns.
    ASSERT_TRUE(eventually([&] {
        auto now = counters("Animations");
        return now["AnimationVerification.recoveredWithoutReboot"] >= 1 && now["AnimationVerification.recoveredAfterReboot"] >= 1;
    }));
    auto sums = counters("Animations");
    EXPECT_EQ(sums["AnimationVerification.failures"], 3);
    EXPECT_EQ(sums["AnimationVerification.recoveredWithoutReboot"], 1);
    EXPECT_EQ(sums["AnimationVerification.recoveredAfterReboot"], 1);

    // Not pending: the counters that apply, no success line.
    timeOut(verifier, 1);
    // The earlier success line is still captured and would spoil the check below.
    log.clear();
    // The time-out has already ended this verification, yet the failure before it still counts as
    // recovered, taking the counter from 1 to 2.
    verifier->markAnimationVerificationSuccess("boot");
    EXPECT_FALSE(log.contains("Verification was successful"));
    ASSERT_TRUE(eventually([&] { return counters("Animations")["AnimationVerification.recoveredWithoutReboot"] == 2; }));
}

}  // namespace
}  // namespace vantorApp
}  // namespace corvane
