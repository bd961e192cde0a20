// The control channel and the client's event thread, with the mixer end in
// this process.
#include "BlendTestSupport.h"

#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using mixer::DataTrans;

// Two queue ends share one region inside this process: client_ creates it with 4 blocks of 64
// bytes and mixer_ then opens it by name, so the client's Init has to come first. What one end
// stores in the region's header the other reads: commands go from client to mixer, while status
// codes, format values, the I/O state and event flags go back. Tests of the event thread hand the
// client a Recorder, whose callbacks log each call from that thread for the test to compare.
class ControlTest : public blendtest::ShmdTest {
protected:
    void SetUp() override {
        ShmdTest::SetUp();
        const std::string name = regionName();
        ASSERT_EQ(client_.Init(name.c_str(), 4, 64), 0);
        ASSERT_EQ(mixer_.Init(name.c_str()), 0);
    }
    DataTrans client_, mixer_;
};

TEST_F(ControlTest, ACommandIsTakenOnceAndANewOneOverwritesAPendingOne) {
    port::testing::LogCapture log;
    EXPECT_EQ(mixer_.GetCmd(), mixer::IO_CMD_NONE);
    client_.SetCmd(mixer::IO_CMD_PAUSE);
    // There is room for one pending command, so this replaces PAUSE (1) with FLUSH (3) and the
    // mixer never sees the pause.
    client_.SetCmd(mixer::IO_CMD_FLUSH);
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:SetCmd:erasing cmd 1:"));
    EXPECT_TRUE(log.contains("I Mixer_DataTrans:SetCmd:New cmd 3:"));
    EXPECT_EQ(mixer_.GetCmd(), mixer::IO_CMD_FLUSH);
    EXPECT_EQ(mixer_.GetCmd(), mixer::IO_CMD_NONE);
    DataTrans detached;
    detached.SetCmd(mixer::IO_CMD_PAUSE);
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:SetCmd:No handle:"));
}

TEST_F(ControlTest, StatusIsCollectedOnce) {
    EXPECT_EQ(client_.GetStatusCode(), mixer::kNoStatus);
    // Reading the code also resets it, so -7 comes back once and the next read gives kNoStatus.
    mixer_.SetStatusCode(-7);
    EXPECT_EQ(client_.GetStatusCode(), -7);
    EXPECT_EQ(client_.GetStatusCode(), mixer::kNoStatus);
    DataTrans detached;
    EXPECT_EQ(detached.GetStatusCode(), mixer::kNoStatus);
}

TEST_F(ControlTest, ASynchronousCommandReturnsTheMixersReply) {
    std::atomic<bool> stop{false};
    std::atomic<bool> answered{false};
    // Plays the mixer, polling every millisecond. The stop flag lets the thread end even if the
    // command never arrives; otherwise the join below would hang.
    std::thread mixerThread([&] {
        while (!stop) {
            if (mixer_.GetCmd() == mixer::IO_CMD_LPM_2) {
                // The status is stored before answered is set, so a caller whose pause ends on
                // answered finds 42 at its next poll.
                mixer_.SetStatusCode(42);
                answered = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The caller's time between polls passes once the mixer has answered
    // (bounded): its bound on polls cannot run out while the mixer's thread
    // waits for a processor.
    client_.setPollPause([&](std::chrono::milliseconds) {
        EXPECT_TRUE(port::testing::eventually([&] { return answered.load(); }));
    });
    EXPECT_EQ(client_.SetCmdSynchronously(mixer::IO_CMD_LPM_2), 42);
    stop = true;
    mixerThread.join();
    EXPECT_EQ(client_.GetStatusCode(), mixer::kNoStatus);  // collected
}

TEST_F(ControlTest, ASynchronousCommandNobodyAnswersGivesNoStatus) {
    port::testing::LogCapture log;
    // The pauses between polls pass at once, counted.
    int polls = 0;
    client_.setPollPause([&](std::chrono::milliseconds) { ++polls; });
    EXPECT_EQ(client_.SetCmdSynchronously(mixer::IO_CMD_LPM_1), mixer::kNoStatus);
    EXPECT_EQ(polls, DataTrans::kMaxSyncCmdPolls);
    EXPECT_TRUE(log.contains("no reply to cmd 6"));
    // Taken (during the first pause) but never answered: the same.
    polls = 0;
    client_.setPollPause([&](std::chrono::milliseconds) {
        // The pause runs inside SetCmdSynchronously, so the mixer can take the command between two
        // polls without a second thread. The postfix increment makes only the first pause take it,
        // yet counts every pause.
        if (polls++ == 0) EXPECT_EQ(mixer_.GetCmd(), mixer::IO_CMD_LPM_3);
    });
    EXPECT_EQ(client_.SetCmdSynchronously(mixer::IO_CMD_LPM_3), mixer::kNoStatus);
    EXPECT_EQ(polls, DataTrans::kMaxSyncCmdPolls);
    EXPECT_EQ(mixer_.GetCmd(), mixer::IO_CMD_NONE);
}

TEST_F(ControlTest, ASynchronousCommandEndsAtAHangUp) {
    auto caller = std::async(std::launch::async, [&] { return client_.SetCmdSynchronously(mixer::IO_CMD_LPM_1); });
    // The hang-up must find the command already posted. The test looks at the header word at byte
    // 108 because GetCmd would take the command and so change the case.
    ASSERT_TRUE(port::testing::eventually([&] {
        uint32_t cmd;
        std::memcpy(&cmd, mixer_.queue() + 108, 4);
        return cmd == 6;  // posted, never taken
    }));
    mixer_.DeInit();
    EXPECT_EQ(caller.get(), mixer::kNoStatus);
}

TEST_F(ControlTest, FormatValuesAreSharedAndUnsetReadsMinusOne) {
    port::testing::LogCapture log;
    EXPECT_EQ(client_.GetRate(), -1);
    EXPECT_EQ(client_.GetNumCh(), -1);
    EXPECT_EQ(client_.GetSampleSize(), -1);
    mixer_.SetRate(16000);
    mixer_.SetNumCh(9);
    mixer_.SetSampleSize(2);
    // Rate, channel count and sample size each have a header word that starts as 0xffffffff, which
    // reads as -1 until the mixer sets it.
    EXPECT_EQ(client_.GetRate(), 16000);
    EXPECT_EQ(client_.GetNumCh(), 9);
    EXPECT_EQ(client_.GetSampleSize(), 2);
    EXPECT_TRUE(log.contains("D Mixer_DataTrans:GetRate:16000:"));
    DataTrans detached;
    EXPECT_EQ(detached.GetRate(), -1);
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:GetRate:No handle:"));
    EXPECT_EQ(detached.GetFirstAudioFrameRenderTimestamp(), 0u);
    // The value needs 37 bits; cut to 32 it would read back as 0x3456789a.
    mixer_.SetFirstAudioFrameRenderTimestamp(0x123456789aULL);
    EXPECT_EQ(client_.GetFirstAudioFrameRenderTimestamp(), 0x123456789aULL);
}

TEST_F(ControlTest, WaitIoStateSeesTheMixersStateOrTimesOut) {
    port::testing::LogCapture log;
    // A fresh region is already in state 0, RUNNING, so even a zero timeout succeeds.
    EXPECT_TRUE(client_.waitIoState(mixer::IO_STATE_RUNNING, 0));
    EXPECT_FALSE(client_.waitIoState(mixer::IO_STATE_PAUSED, 20));
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:waitIoState:timeout:20ms"));
    EXPECT_TRUE(log.contains("W Mixer_DataTrans:waitIoState:expect state=2:actual state=0"));
    // The order of the wait and the state change does not matter: the state stays FLUSHED, so a
    // waiter that starts late still sees it.
    auto waiter = std::async(std::launch::async, [&] { return client_.waitIoState(mixer::IO_STATE_FLUSHED, 60000); });
    mixer_.SetIoState(mixer::IO_STATE_FLUSHED);
    EXPECT_TRUE(waiter.get());
    DataTrans detached;
    EXPECT_FALSE(detached.waitIoState(mixer::IO_STATE_RUNNING, 0));
    EXPECT_TRUE(log.contains("actual state=5"));
}

// What the event thread called, in order.
struct Recorder {
    // Guards calls, which the event thread appends to while the test thread reads.
    std::mutex mutex;
    std::vector<std::string> calls;
    // A promise can be set only once, so one Recorder can take a single onStop.
    std::promise<void> stopped;
    void add(const std::string &c) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(c);
    }
    // Returns a copy made under the lock, so the caller can compare it while the event thread goes
    // on adding.
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    static Recorder &of(void *p) { return *static_cast<Recorder *>(p); }
    // The callbacks capture nothing and find the Recorder through userData, so it must outlive the
    // event thread.
    tMixerAsyncCallbacks callbacks() {
        tMixerAsyncCallbacks cb{};
        cb.userData = this;
        cb.onEventBit1 = [](void *p) { of(p).add("bit1"); };
        cb.onEventBit2 = [](void *p) { of(p).add("bit2"); };
        cb.onEventBit3 = [](void *p) { of(p).add("bit3"); };
        cb.onStop = [](void *p) {
            // Recorded before the promise is set, so a test woken by stopped already finds "stop"
            // in the list.
            of(p).add("stop");
            of(p).stopped.set_value();
        };
        cb.onFirstAudioFrame = [](void *p, uint64_t t) { of(p).add("first " + std::to_string(t)); };
        cb.onEventBit5 = [](void *p) { of(p).add("bit5"); };
        return cb;
    }
};

TEST_F(ControlTest, FlagsOfOneWakeUpCallTheirCallbacksInOrder) {
    Recorder r;
    tMixerAsyncCallbacks cb = r.callbacks();
    ASSERT_EQ(client_.SetupAsyncCallbacks(&cb), 0);
    EXPECT_EQ(client_.SetupAsyncCallbacks(&cb), -1);  // one thread per end
    // Raised together under the lock before the thread can take them.
    mixer_.SetFirstAudioFrameRenderTimestamp(777);
    // Callbacks run from the lowest bit up, whatever order the flags are written in: 0x02, 0x04,
    // 0x08, 0x10, 0x20. The timestamp is stored before the flags because the 0x10 callback passes
    // it on as 777.
    mixer_.SetAsyncEventFlag(0x20 | 0x02 | 0x10 | 0x08 | 0x04);
    ASSERT_TRUE(port::testing::eventually([&] { return r.seen().size() >= 5; }));
    const std::vector<std::string> want = {"bit1", "bit2", "bit3", "first 777", "bit5"};
    EXPECT_EQ(r.seen(), want);
    // Returns after the thread has made its onStop call, so the last entry can be checked without
    // waiting.
    client_.StopAsyncCallbacks();
    EXPECT_EQ(r.seen().back(), "stop");
}

TEST_F(ControlTest, StopWithOtherFlagsCallsOnlyOnStopAndEndsTheThread) {
    Recorder r;
    tMixerAsyncCallbacks cb = r.callbacks();
    // Raised before the thread starts, so they come in one wake-up.
    mixer_.SetAsyncEventFlag(0x01 | 0x10);
    ASSERT_EQ(client_.SetupAsyncCallbacks(&cb), 0);
    r.stopped.get_future().wait();
    // 0x01 is the stop flag and wins over 0x10 in the same wake-up: the first-frame callback is
    // not called.
    EXPECT_EQ(r.seen(), std::vector<std::string>{"stop"});
    client_.StopAsyncCallbacks();  // joins the ended thread
    // No thread is left to take this flag, so the list stays as it was.
    mixer_.SetAsyncEventFlag(0x02);
    EXPECT_EQ(r.seen(), std::vector<std::string>{"stop"});
}

TEST_F(ControlTest, TheMixersHangUpStopsTheEventThread) {
    Recorder r;
    tMixerAsyncCallbacks cb = r.callbacks();
    ASSERT_EQ(client_.SetupAsyncCallbacks(&cb), 0);
    EXPECT_EQ(client_.queue()[16], 1);  // the header's thread word
    // No stop flag is raised here; the hang-up alone wakes the event thread and leads to onStop.
    mixer_.DeInit();
    r.stopped.get_future().wait();
    EXPECT_EQ(r.seen(), std::vector<std::string>{"stop"});
    // client_ belongs to the fixture and outlives r, so it is detached while the Recorder its
    // callbacks point to still exists.
    client_.DeInit();
}

TEST_F(ControlTest, SetupRefusesNullAndDetached) {
    port::testing::LogCapture log;
    EXPECT_EQ(client_.SetupAsyncCallbacks(nullptr), -1);
    EXPECT_TRUE(log.contains("E Mixer_DataTrans:SetupAsyncCallbacks:NULL arg:"));
    DataTrans detached;
    tMixerAsyncCallbacks cb{};
    EXPECT_EQ(detached.SetupAsyncCallbacks(&cb), -1);
    // Stopping an end that has no event thread simply returns.
    detached.StopAsyncCallbacks();
    EXPECT_TRUE(client_.SetLowPowerMode(true));
    EXPECT_FALSE(client_.IsLowPowerMode());
}

}  // namespace
