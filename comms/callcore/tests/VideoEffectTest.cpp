// The drop-in video effect over a recording media session, on the test's
// timer: calls that end before and after the fade-out, and a fade-out
// that fires just before the end.
#include <gtest/gtest.h>

#include <future>

#include "FrimbleVideoEffectController.h"
#include "ManualTimer.h"
#include "SipFakes.h"
#include "port/testing/log_capture.h"
#include "talkutil/Logger.h"
#include "talkutil/Timer.h"

namespace callcore_test {
namespace {

using Lines = std::vector<std::string>;

// Records the video-effect operations; the rest does nothing.
class EffectSession : public MediaSessionInterface {
public:
    void initialize(const std::string &, const std::string &, bool, MediaSessionListenerInterface *,
                    const MediaSessionConfig &, bool, SharedPtr<spanTrace::SpanTrace>) override {}
    bool supportsDtmf() override { return false; }
    void insertDtmf(const std::string &, int, int) override {}
    void setMediaRelayInfo(const TurnServerInfo &) override {}
    void prepareReconnect() override {}
    void start(SharedPtr<Sdp>) override {}
    void stop() override {}
    void accept(bool) override {}
    void notifyCallActive() override {}
    void setVolume(double) override {}
    MediaStatus getMediaStatus() override { return MediaStatus(); }
    void resetRemoteSignaling(bool) override {}
    bool setRemoteSdp(SharedPtr<Sdp>, int32_t) override { return true; }
    void notifyAnswerSent() override {}
    void setRemoteAudioState(bool, MediaStateChangeTrigger) override {}
    void setLocalAudioState(bool, MediaStateChangeTrigger) override {}
    void setLocalVideoState(bool, MediaStateChangeTrigger) override {}
    void setLocalVideoCapability(bool) override {}
    void reconnect(SharedPtr<Sdp>, bool) override {}
    void switchCamera() override {}
    void requestMediaStats() override {}
    bool wasIceEverConnected() override { return false; }
    bool isIceConnected() override { return false; }
    void startIceTrickling() override {}
    void stopIceTrickling() override {}
    void addRemoteIceCandidates(SharedPtr<Sdp>) override {}
    void enableVideoEffects() override { journal.add("enable"); }
    void applyVideoEffect(const std::string &command) override {
        if (command == FrimbleVideoEffectController::fullStrengthCommand()) {
            journal.add("full");
        } else if (command == FrimbleVideoEffectController::fadeOutCommand()) {
            journal.add("fade");
        } else if (command == FrimbleVideoEffectController::endCommand()) {
            journal.add("end");
        } else {
            journal.add("other " + command);
        }
    }
    void disableVideoEffects() override { journal.add("disable"); }
    Journal journal;
};

class VideoEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        Logger::setLogger(LoggerProvider::getLogger());
        Timer::setTimerForTesting(&timer);
        session = SharedPtr<EffectSession>(new EffectSession());
        controller = SharedPtr<FrimbleVideoEffectController>(new FrimbleVideoEffectController(session, executor));
    }
    void TearDown() override {
        controller = SharedPtr<FrimbleVideoEffectController>();
        executor.flushTasks();
        Timer::setTimerForTesting(nullptr);
        Logger::setLogger(nullptr);
    }
    // Runs `work` on the executor, where the call drives the controller.
    void run(std::function<void()> work) {
        std::promise<void> done;
        std::function<void()> task = [&] {
            work();
            done.set_value();
        };
        executor.submit("test", this, &VideoEffectTest::runTask, task);
        done.get_future().wait();
    }
    // Queues `work` without waiting for it.
    void post(std::function<void()> work) { executor.submit("test", this, &VideoEffectTest::runTask, work); }

    port::testing::LogCapture log;
    sipshim_test::ManualTimer timer;
    Executor executor;
    SharedPtr<EffectSession> session;
    SharedPtr<FrimbleVideoEffectController> controller;

private:
    void runTask(const std::function<void()> &task) { task(); }
};

TEST_F(VideoEffectTest, TheCommandsAreSentAsWritten) {
    EXPECT_EQ(FrimbleVideoEffectController::fullStrengthCommand(),
              "[{Format:1.0}, {name:FRIMBLE, enable:true, EFFECT:Box, STREAMS:3, STRENGTH:1.0, TIME:0.0, "
              "TRANSITION:Normal, WIDTH:64}]");
    EXPECT_EQ(FrimbleVideoEffectController::fadeOutCommand(),
              "[{Format:1.0}, {name:FRIMBLE, enable:true, EFFECT:Box, STREAMS:3, STRENGTH:0.0, TIME:2.5, "
              "TRANSITION:Normal, WIDTH:64}]");
    EXPECT_EQ(FrimbleVideoEffectController::endCommand(), "[{Format:1.0}, {name:FRIMBLE, enable:false}]");
}

TEST_F(VideoEffectTest, ACallEndingBeforeTheFadeOutSendsFourCalls) {
    run([&] { controller->start(); });
    EXPECT_EQ(timer.lastDelay(), 10000u);
    run([&] { controller->shutdown(); });
    EXPECT_EQ(timer.pending(), 0u) << "the fade-out was cancelled";
    EXPECT_EQ(session->journal.lines(), Lines({"enable", "full", "end", "disable"}));
}

TEST_F(VideoEffectTest, ACallLastingLongerFadesOutAfterTenSeconds) {
    run([&] { controller->start(); });
    timer.fireAll();
    run([] {});
    EXPECT_EQ(session->journal.lines(), Lines({"enable", "full", "fade"}));
    run([&] { controller->shutdown(); });
    EXPECT_EQ(session->journal.lines(), Lines({"enable", "full", "fade", "end", "disable"}));
}

TEST_F(VideoEffectTest, AFadeOutThatFiredJustBeforeTheEndSendsNothing) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    run([&] { controller->start(); });
    // The shut-down is queued first; the timer fires while it waits.
    post([gate] { gate.wait(); });
    post([this] { controller->shutdown(); });
    timer.fireAll();
    release.set_value();
    run([] {});
    EXPECT_EQ(session->journal.lines(), Lines({"enable", "full", "end", "disable"}));
    EXPECT_TRUE(log.contains("executeVideoEffectTimerExpiry"));
}

TEST_F(VideoEffectTest, APendingFadeOutKeepsTheControllerAlive) {
    run([&] { controller->start(); });
    controller = SharedPtr<FrimbleVideoEffectController>();
    EXPECT_FALSE(log.contains("Destructor FrimbleVideoEffectController"));
    timer.fireAll();
    run([] {});
    EXPECT_TRUE(log.contains("Destructor FrimbleVideoEffectController"));
    EXPECT_EQ(session->journal.lines(), Lines({"enable", "full", "fade"}));
}

}  // namespace
}  // namespace callcore_test
