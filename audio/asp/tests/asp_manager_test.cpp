// The manager's lock, callbacks, pipeline table and route, on a small
// manager of its own over the real front end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "port/testing/child.h"
#include "port/testing/eventually.h"
#include "port/testing/log_capture.h"
#include "port/testing/temp_root.h"
#include "voxdsp/asp/asp_manager.h"
#include "voxdsp/audio_front_end.h"

using namespace asp;
using port::testing::LogCapture;
using port::testing::TempRoot;

namespace {

// A file that can't be opened gives an empty string and no error, so callers notice a wrong path
// only through what they do with the text.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class PlainAudioControl : public AudioControlI {
public:
    int32_t init(int32_t, voxdsp::AudioFrontEndBase *) override { return 0; }
    int32_t updateStreamType(int32_t, bool) override { return refuse ? 0 : 1; }
    bool refuse = false;
};

// Code 999 holds the manager lock until released; 998 is handled by the
// pipeline only.
class TestManager : public AspManagerBase {
public:
    // The same count of 4 is passed to the pipelines built below.
    int32_t getMicCount() override { return 4; }
    ReferenceMgrI *createReferenceMgr() override { return new EchoReferenceWithExternalSync(); }
    AudioControlI *createAudioControlLocked() override { return new PlainAudioControl(); }
    // Both handlers may be null: init still returns 0 in these tests, so the manager runs here
    // without a DSP or an IPC side.
    DspHandlerI *createDspHandlerLocked() override { return nullptr; }
    IpcHandlerI *createIpcHandlerLocked() override { return nullptr; }
    int32_t loadConfig() override { return 0; }
    int32_t initDeviceSpecificLocked() override { return 0; }
    int32_t getAudioControlParam() override { return 17; }
    // A null for the microphone type drives the manager's creation failure path. The other types
    // get a real Pipeline on the manager's own front end, with an output callback that drops the
    // data and reports 0.
    asp_pipeline_t *createPipelineLocked(asp_pipeline_type_t type, asp_audio_format_t, int32_t, int32_t,
                                         asp_audio_format_t, int32_t, int32_t) override {
        if (type == ASP_PIPELINE_MIC) return nullptr;
        return new Pipeline(type, Pipeline::AspAttribute{}, getAfe(), [](int32_t, int32_t, const void *) { return 0; }, 4);
    }
    // The base class calls this with the manager lock held, which is what lets code 999 block
    // other commands. Codes other than 999 go on to the base class, so the command table under
    // test is the real one.
    int32_t executeCommandLocked(int32_t code, uint32_t size, const void *data, uint32_t *replySize,
                                 void *reply) override {
        if (code == 999) {
            std::unique_lock<std::mutex> lock(mutex);
            // Announced before waiting, so the test can be sure that the manager lock is taken
            // before it starts a second command.
            holding = true;
            cv.notify_all();
            // The predicate covers both a spurious wakeup and a release that came before the wait
            // began.
            cv.wait(lock, [&] { return released; });
            return 0;
        }
        return AspManagerBase::executeCommandLocked(code, size, data, replySize, reply);
    }
    // Separate from the manager lock. It guards holding and released, and the one condition
    // variable carries both signals, hence the predicates on both sides.
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;
    bool released = false;
};

class ManagerTest : public ::testing::Test {
protected:
    // Both files have to be in the temporary root before a test calls init. The manager itself is
    // left uninitialised, so that tests can also look at its state before init.
    void SetUp() override {
        root_.writeFile("/vendor/etc/audio-algorithms/AFE.cfg", slurp(std::string(VOXDSP_E2E_FIXTURES) + "/AFE.cfg"));
        std::string cfg = slurp(std::string(VOXDSP_E2E_FIXTURES) + "/asp.cfg");
        // Replaces the first occurrence of each placeholder. If one is missing, find returns npos
        // and replace throws std::out_of_range, so an empty or changed fixture fails here and not
        // in some later check.
        for (const char *key : {"@ASR_PASSTHROUGH@", "@SPEAKER_PASSTHROUGH@"}) cfg.replace(cfg.find(key), std::strlen(key), "false");
        root_.writeFile("/asp.cfg", cfg);
        manager_.setConfigLoaderForTest(&loader_);
        // With a 5 ms attempt a blocked command reports that it is waiting almost at once, which
        // keeps the lock test short.
        manager_.setLockAttemptForTest(std::chrono::milliseconds(5));
    }
    int32_t initStandalone() {
        // Value initialisation zeroes the fields that aren't set here. With only the path given,
        // the manager comes up standalone, as BeforeAndAfterInit checks.
        asp_init_info_t info{};
        std::snprintf(info.config_path, sizeof(info.config_path), "/asp.cfg");
        return manager_.init(&info);
    }
    // The order matters: members are destroyed in reverse, so the manager goes first, while the
    // loader it was given a pointer to and the temporary files still exist.
    TempRoot root_{"mgr"};
    AspConfig loader_;
    TestManager manager_;
};

// The callback is a plain function and can't capture, so it records into these globals. A test
// that counts events must reset the counter first.
int events = 0;
void *lastUser = nullptr;
void onEvent(void *user, int32_t, int32_t, const void *) {
    ++events;
    lastUser = user;
}

TEST_F(ManagerTest, BeforeAndAfterInit) {
    LogCapture log;
    EXPECT_EQ(manager_.createPipeline(0, 1, 6, 16000, 1, 1, 16000), nullptr);
    EXPECT_TRUE(log.contains("createPipeline() Must call init first"));
    EXPECT_EQ(manager_.executeCommand(nullptr, 5, 4, "\0\0\0\0", nullptr, nullptr), ASP_STATUS_NOT_INIT);
    ProcessArgs args;
    EXPECT_EQ(manager_.processExt(nullptr, args), ASP_STATUS_NOT_INIT);
    ASSERT_EQ(initStandalone(), 0);
    EXPECT_TRUE(manager_.isStandalone());
    EXPECT_EQ(initStandalone(), 0);
    EXPECT_TRUE(log.contains("init() Already initialized"));
    // The same call gave ASP_STATUS_NOT_INIT before init, so the initialisation check comes ahead
    // of the null check.
    EXPECT_EQ(manager_.processExt(nullptr, args), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("processExt() Null error"));
    // 22 is no pipeline type, whereas the microphone type below is valid and fails only because
    // the factory returns null.
    EXPECT_EQ(manager_.createPipeline(22, 1, 6, 16000, 1, 1, 16000), nullptr);
    EXPECT_EQ(manager_.createPipeline(ASP_PIPELINE_MIC, 1, 6, 16000, 1, 1, 16000), nullptr);
    EXPECT_TRUE(log.contains("Failed to create pipeline 2"));
    asp_pipeline_t *asr = manager_.createPipeline(0, 1, 6, 16000, 1, 1, 16000);
    ASSERT_NE(asr, nullptr);
    // One pipeline per type: a second request gets null, not the existing pointer.
    EXPECT_EQ(manager_.createPipeline(0, 1, 6, 16000, 1, 1, 16000), nullptr);
    EXPECT_TRUE(log.contains("pipeline 0 already created"));
    // A command the pipeline takes (0 for an unknown code) is handled; without it, not.
    EXPECT_EQ(manager_.executeCommand(asr, 998, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(manager_.executeCommand(nullptr, 998, 0, nullptr, nullptr, nullptr), ASP_STATUS_NOT_HANDLED);
    EXPECT_TRUE(log.contains("executeCommand() Unhandled command 998"));
    // An address the manager never handed out. It has to be refused by comparing pointers, since
    // reading an int as a pipeline would be undefined behaviour.
    int dummy;
    EXPECT_EQ(manager_.destroyPipeline(reinterpret_cast<asp_pipeline_t *>(&dummy)), ASP_STATUS_INVALID);
    EXPECT_TRUE(log.contains("Not deleting orphan pipeline"));
    EXPECT_EQ(manager_.destroyPipeline(asr), 0);
    EXPECT_EQ(manager_.destroyPipeline(nullptr), ASP_STATUS_INVALID);
}

TEST_F(ManagerTest, DevicesOnlyChangeOnNewBits) {
    ASSERT_EQ(initStandalone(), 0);
    LogCapture log;
    EXPECT_EQ(manager_.setDevice(nullptr, 0x2), 0);
    EXPECT_EQ(log.count("setDevice() oldDevice = 0 , newDevice = 2"), 1u);
    EXPECT_EQ(manager_.setDevice(nullptr, 0x82), 0);  // shares the speaker bit: nothing happens
    EXPECT_EQ(log.count("setDevice()"), 1u);
    // 0x80 has no bit in common with 0x2, so this counts as a change. It also shows that the
    // skipped 0x82 was not stored: against 0x82 the bit 0x80 would be shared and the count would
    // stay at 1.
    EXPECT_EQ(manager_.setDevice(nullptr, 0x80), 0);
    EXPECT_EQ(log.count("setDevice()"), 2u);
}

TEST_F(ManagerTest, CallbacksAndTheAudioFormatEvent) {
    ASSERT_EQ(initStandalone(), 0);
    events = 0;
    int user1 = 0, user2 = 0;
    EXPECT_EQ(manager_.setEventCallback(nullptr, nullptr), ASP_STATUS_INVALID);
    // Unregistering a callback that was never registered is an error, not a quiet success.
    EXPECT_EQ(manager_.unsetEventCallback(onEvent), ASP_STATUS_INVALID);
    const int32_t asr = 0;
    char reply[4096];
    uint32_t size = sizeof(reply);
    // No callback yet: the reply is filled and the result is -22.
    EXPECT_EQ(manager_.executeCommand(nullptr, 91, 4, &asr, &size, reply), ASP_STATUS_INVALID);
    EXPECT_EQ(std::string(reply).substr(0, 9), "{\"input\":");
    EXPECT_EQ(manager_.setEventCallback(onEvent, &user1), 0);
    LogCapture log;
    // The same function with another user pointer replaces the entry and adds none: the next
    // command raises events to 1, not 2, and delivers user2.
    EXPECT_EQ(manager_.setEventCallback(onEvent, &user2), 0);
    EXPECT_TRUE(log.contains("cbk already registered, update with new user_data ptr"));
    EXPECT_EQ(manager_.executeCommand(nullptr, 91, 4, &asr, &size, reply), 0);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(lastUser, &user2);
    EXPECT_EQ(manager_.unsetEventCallback(onEvent), 0);
    // Strevo clients see every command first, initialised or not.
    EXPECT_EQ(manager_.setStrevoCallback(onEvent, nullptr), 0);
    // The ordinary callback is gone by now, so the second event can only come through the Strevo
    // registration. The command's own result doesn't matter here.
    manager_.executeCommand(nullptr, 4, 4, &asr, nullptr, nullptr);
    EXPECT_EQ(events, 2);
    EXPECT_EQ(manager_.unsetStrevoCallback(onEvent), 0);
}

TEST_F(ManagerTest, ACommandWaitsOnTheTimedLock) {
    ASSERT_EQ(initStandalone(), 0);
    LogCapture log;
    std::thread holder([&] { manager_.executeCommand(nullptr, 999, 0, nullptr, nullptr, nullptr); });
    {
        // Without this wait the second command could win the manager lock and finish before 999
        // even starts.
        std::unique_lock<std::mutex> lock(manager_.mutex);
        manager_.cv.wait(lock, [&] { return manager_.holding; });
    }
    // 1 stands for no result yet, so the final 0 must have been written by the finished command.
    std::atomic<int32_t> result{1};
    const int32_t volume = 3;
    std::thread waiter([&] { result = manager_.executeCommand(nullptr, 5, 4, &volume, nullptr, nullptr); });
    // This line shows up once the short lock attempt has run out, so the check that follows looks
    // at a command that is past its timeout and still blocked.
    EXPECT_TRUE(log.waitFor("executeCommand 5 waits for the manager lock held by executeCommand 999"));
    EXPECT_EQ(result.load(), 1);  // still waiting, without a limit
    {
        // The flag changes under the mutex so that the holder can't test it, miss the notification
        // and then sleep for good.
        std::lock_guard<std::mutex> lock(manager_.mutex);
        manager_.released = true;
    }
    manager_.cv.notify_all();
    // Both threads refer to locals of this test, so they must be joined before it returns.
    holder.join();
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

TEST_F(ManagerTest, CommandTableChecks) {
    ASSERT_EQ(initStandalone(), 0);
    // The delay query for type 0 needs this pipeline, while type 1 is refused because none was
    // made for it.
    ASSERT_NE(manager_.createPipeline(0, 1, 6, 16000, 1, 1, 16000), nullptr);
    // Data holds raw little-endian bytes, so {22, 0, 0, 0} is the integer 22. Many rows come in
    // pairs on either side of a limit: 75 refuses 27 bytes and takes 28, 102 refuses 4 and takes
    // 3, and 105 refuses a 3-byte reply and takes 4.
    struct Case {
        int32_t code;
        std::vector<uint8_t> data;
        uint32_t replySize;
        int32_t result;
    } cases[] = {
        {7, {0, 0, 0, 0}, 3, ASP_STATUS_INVALID},
        {7, {22, 0, 0, 0}, 4, ASP_STATUS_INVALID},
        {7, {1, 0, 0, 0}, 4, ASP_STATUS_INVALID},   // no voice pipeline
        {7, {0, 0, 0, 0}, 4, 0},
        {74, {3, 1}, 0, ASP_STATUS_INVALID},
        {75, std::vector<uint8_t>(27), 0, ASP_STATUS_INVALID},
        {75, std::vector<uint8_t>(28), 0, 0},
        {102, {4, 0, 0, 0}, 0, ASP_STATUS_INVALID},
        {102, {3, 0, 0, 0}, 0, 0},
        {105, {}, 3, ASP_STATUS_INVALID},
        {105, {}, 4, 0},
        {106, std::vector<uint8_t>(20), 0, ASP_STATUS_INVALID},
        {114, {}, 0, ASP_STATUS_INVALID},
        {114, {'w', 'w', 0}, 0, 0},
        {5, {1, 0, 0}, 0, ASP_STATUS_INVALID},
        {49, {'d', 'o', 'l', 'b', 'y', '_', 'p', 'r', 'o', 'f', 'i', 'l', 'e', '=', '0', 0}, 0, ASP_STATUS_INVALID},
        {777, {}, 0, ASP_STATUS_NOT_HANDLED},
    };
    for (const Case &c : cases) {
        // Eight bytes more than announced, so the reply pointer is non-null even for a reply size
        // of 0 and a refusal can't be due to a null buffer.
        std::vector<uint8_t> reply(c.replySize + 8);
        uint32_t size = c.replySize;
        EXPECT_EQ(manager_.executeCommand(nullptr, c.code, static_cast<uint32_t>(c.data.size()),
                                          c.data.empty() ? nullptr : c.data.data(), &size, reply.data()),
                  c.result)
            << c.code;
    }
    // The processing delay starts at the smallest 32-bit value.
    const int32_t asr = 0;
    // Starts at 0 so that the expected minimum must have been written by the command.
    int32_t delay = 0;
    uint32_t size = 4;
    ASSERT_EQ(manager_.executeCommand(nullptr, 7, 4, &asr, &size, &delay), 0);
    EXPECT_EQ(delay, INT32_MIN);
}

// A VoIP parameter is refused only when no block of the front end takes it.
// This device has no call path: only the receive-side noise reduction flag,
// kept by the front end itself, takes its identifier.
TEST_F(ManagerTest, VoipConfigFollowsTheBlocksThatTakeIt) {
    ASSERT_EQ(initStandalone(), 0);
    voxdsp::AudioFrontEndBase &afe = *manager_.getAfe();
    const struct {
        uint8_t id;
        uint8_t on;
        int32_t result;
    } cases[] = {
        {32, 1, 0},                   // receive noise reduction: taken
        {32, 0, 0},
        {16, 1, ASP_STATUS_INVALID},  // transmit noise reductor: no call path
        {8, 1, ASP_STATUS_INVALID},   // receive AGC: no downlink path
        {1, 1, ASP_STATUS_INVALID},   // accepted identifier that no block knows
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        // A new capture for each case keeps the failure line of an earlier one from counting here.
        LogCapture log;
        const uint8_t data[2] = {c.id, c.on};
        EXPECT_EQ(manager_.executeCommand(nullptr, 74, sizeof data, data, nullptr, nullptr), c.result);
        EXPECT_EQ(log.contains("Fail to set VOIP config. setVOIPParam call failed"), c.result != 0);
        // 0xff is neither of the values sent, so a match with c.on proves that the getter wrote
        // it. The getter returns 1 when a block takes the identifier and 0 otherwise.
        uint8_t now = 0xff;
        if (c.result == 0) {
            ASSERT_EQ(afe.getVOIPParam(c.id, &now), 1);
            EXPECT_EQ(now, c.on);
        } else {
            EXPECT_EQ(afe.getVOIPParam(c.id, &now), 0);
        }
    }
}

// A mode index reaches the metrics as one orientation event; a value out of
// range is refused and records nothing.
TEST_F(ManagerTest, ModeIndexIsRecordedAsOrientation) {
    ASSERT_EQ(initStandalone(), 0);
    // The refused 4 and -1 sit between two accepted modes, so a stray record of either would show
    // up between the two expected lines.
    for (int32_t mode : {2, 4, -1, 0}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(manager_.executeCommand(nullptr, 102, 4, &mode, nullptr, nullptr),
                  mode >= 0 && mode <= 3 ? 0 : ASP_STATUS_INVALID);
    }
    const std::string file = root_.at("/data/metrics/tavira.jsonl");
    // jq keeps the records that carry this datapoint and prints each as one compact line. The
    // exact comparison below then checks the count and order of the events along with their
    // content.
    const std::string orientation =
        port::testing::runProgram("/usr/bin/jq",
                                  {"-c", "select(.datapoints|any(.name==\"AFEDiagOrientation\")) | "
                                         "[.group, .schema, (.predefined|map(.code)), .datapoints]",
                                   file},
                                  "", true)
            .output;
    EXPECT_EQ(orientation,
              "[\"383rc1de\",\"wq8a/2/11330400\",[0,1,2,3,4,5,6,7,9,10,11,12,8,13],"
              "[{\"name\":\"AFEDiagOrientation\",\"type\":\"long32\",\"value\":2}]]\n"
              "[\"383rc1de\",\"wq8a/2/11330400\",[0,1,2,3,4,5,6,7,9,10,11,12,8,13],"
              "[{\"name\":\"AFEDiagOrientation\",\"type\":\"long32\",\"value\":0}]]\n");
}

}  // namespace
